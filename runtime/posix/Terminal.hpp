#pragma once
// The terminal calls of the POSIX screen console, in a table of their own so that a test can
// stand in for a terminal or make any of them fail, as with `hostCalls`.

#include <ctime>
#include <poll.h>
#include <sys/types.h>
#include <termios.h>

#include <zorv/RuntimeExport.hpp>

namespace zorv {

struct TerminalCalls {
    int (*tcgetattr)(int fd, struct termios* modes);
    int (*tcsetattr)(int fd, int when, const struct termios* modes);
    int (*poll)(struct pollfd* fds, unsigned long count, int timeoutMs);
    // The terminal's foreground process group.
    pid_t (*tcgetpgrp)(int fd);
    // The time, for how far apart the bytes of a key press came.
    int (*clockGettime)(clockid_t clock, struct timespec* time);
};

// The table in use; starts out with the real calls.
extern ZORV_RUNTIME_API TerminalCalls terminalCalls;

// The real calls, for putting an entry back.
extern ZORV_RUNTIME_API const TerminalCalls realTerminalCalls;

}  // namespace zorv
