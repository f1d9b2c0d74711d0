// The terminal calls of the POSIX host, in use and real.

#include "runtime/posix/Terminal.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace zorv {
namespace {

int terminalPoll(struct pollfd* fds, unsigned long count, int timeoutMs) {
    return ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
}

}  // namespace

const TerminalCalls realTerminalCalls = {
    .tcgetattr = ::tcgetattr,
    .tcsetattr = ::tcsetattr,
    .poll = terminalPoll,
    .tcgetpgrp = ::tcgetpgrp,
    .clockGettime = ::clock_gettime,
};
TerminalCalls terminalCalls = realTerminalCalls;

}  // namespace zorv
