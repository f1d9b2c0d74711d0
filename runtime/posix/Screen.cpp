#include <zorv/Screen.hpp>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <zorv/CheckIo.hpp>
#include <zorv/Console.hpp>
#include "runtime/Host.hpp"
#include "runtime/posix/Terminal.hpp"

namespace zorv::Screen {
namespace {

constexpr int keyboard = STDIN_FILENO;
constexpr int noByte = -1;
constexpr int escape = 0x1B;

// ---- Terminal modes --------------------------------------------------------------------------
//
// The modes found when a wait begins are kept in `savedModes` and put back when it ends. The
// signal handlers read `waiting` to know whether the terminal is switched; both change only
// while the handled signals are blocked, so a handler always sees a matching pair.
//
// The modes are switched only while the program's process group is the terminal's foreground.
// A shell's `bg` continues a stopped program in the background, with the shell's own modes in
// force: the program leaves them alone, and its next read from the terminal stops it (SIGTTIN)
// until `fg` hands the terminal back and continues it, in the switched modes again.

struct termios savedModes {};
struct termios rawModes {};
volatile std::sig_atomic_t waiting = 0;
bool handlersInstalled = false;
// The SIGTSTP handler, installed again after each stop.
struct sigaction stopAction {};

// Signals that end the program by default; their handler puts the modes back and re-raises.
constexpr int endingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

int setModes(const struct termios& modes) noexcept {
    for (;;) {
        int result = terminalCalls.tcsetattr(keyboard, TCSANOW, &modes);
        if (result == 0 || errno != EINTR) {
            return result;
        }
    }
}

sigset_t handledSignals() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (int number : endingSignals) {
        sigaddset(&set, number);
    }
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    return set;
}

// Whether another process group than the program's own holds the terminal's foreground; not
// when the terminal tells no foreground (it is not the program's controlling terminal).
bool inBackground() noexcept {
    pid_t owner = terminalCalls.tcgetpgrp(keyboard);
    return owner > 0 && owner != getpgrp();
}

// The handlers make only async-signal-safe calls: tcgetpgrp, getpgrp, tcsetattr, sigaction,
// sigprocmask, raise.

// In the background the shell's modes are in force already: the stop put the wait's back.
void restoreFromHandler() noexcept {
    if (waiting != 0 && !inBackground()) {
        terminalCalls.tcsetattr(keyboard, TCSANOW, &savedModes);
    }
}

// Takes the default action of signal `number` now, from its handler: the set of just that
// signal is left in `only` for the caller.
void raiseByDefault(int number, sigset_t& only) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(number, &byDefault, nullptr);
    sigemptyset(&only);
    sigaddset(&only, number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(number);
}

// Switches the modes of the wait again after a stop, unless the program goes on in the
// background. The handlers block every signal, so tcsetattr would not stop a background program
// (SIGTTOU) but change the shell's modes under it.
void resumeWaitModes() noexcept {
    if (waiting != 0 && !inBackground()) {
        terminalCalls.tcsetattr(keyboard, TCSANOW, &rawModes);
    }
}

void onEndingSignal(int number) {
    restoreFromHandler();
    sigset_t only;
    raiseByDefault(number, only);
}

void onStop(int) {
    int savedErrno = errno;
    restoreFromHandler();
    sigset_t only;
    raiseByDefault(SIGTSTP, only);
    // Continued, or not stopped at all: the kernel discards the stop for an orphaned process
    // group. Either way the wait goes on, in the switched modes once in the foreground.
    sigprocmask(SIG_BLOCK, &only, nullptr);
    sigaction(SIGTSTP, &stopAction, nullptr);
    resumeWaitModes();
    errno = savedErrno;
}

void onContinue(int) {
    int savedErrno = errno;
    resumeWaitModes();
    errno = savedErrno;
}

// Handles signal `number` unless the program ignores it or handles it itself.
void takeOver(int number, const struct sigaction& action) noexcept {
    struct sigaction current {};
    if (sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
        (current.sa_flags & SA_SIGINFO) == 0) {
        sigaction(number, &action, nullptr);
    }
}

void leaveRawMode() noexcept;

void restoreAtShutdown() noexcept { leaveRawMode(); }

void installHandlers() noexcept {
    if (handlersInstalled) {
        return;
    }
    handlersInstalled = true;
    struct sigaction action {};
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = onEndingSignal;
    for (int number : endingSignals) {
        takeOver(number, action);
    }
    stopAction = action;
    stopAction.sa_handler = onStop;
    takeOver(SIGTSTP, stopAction);
    action.sa_handler = onContinue;
    takeOver(SIGCONT, action);
    atShutdown(restoreAtShutdown);
}

// Switches the keyboard terminal out of canonical and echo mode; signals keep working.
void enterRawMode(const struct termios& current) noexcept {
    installHandlers();
    sigset_t block = handledSignals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &block, &before);
    savedModes = current;
    rawModes = current;
    rawModes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
    rawModes.c_cc[VMIN] = 1;
    rawModes.c_cc[VTIME] = 0;
    waiting = 1;
    if (setModes(rawModes) != 0) {
        waiting = 0;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void leaveRawMode() noexcept {
    sigset_t block = handledSignals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &block, &before);
    if (waiting != 0) {
        setModes(savedModes);
        waiting = 0;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// ---- Reading key presses ---------------------------------------------------------------------
//
// A key press is read byte by byte, so nothing after it is taken from the terminal, except one
// byte that turned out not to belong to it: that byte waits in `pushedBack` and starts the next
// key press.
//
// An Escape is the Escape key alone when nothing follows it within `loneEscapeMs`, so that the
// Escape key ends its wait at once to the eye. The bytes of an arrow or function key may still
// come further apart than that, over a slow link; when a wait then begins with the `[` or `O`
// of a sequence within `keySequenceGapMs` of an Escape that ended the wait before, those bytes
// are the rest of that key press and the wait goes on. Once a press shows that more bytes are
// due, each may take up to `keySequenceGapMs`. That bound is twice the 200 ms that a TCP link
// holds back a short segment (delayed acknowledgement meeting Nagle's rule), the longest stall
// between the bytes of one key that a working link adds; a person takes longer than that to
// press Escape and then `[` or Shift-O, which are the only keys this would merge.

int pushedBack = noByte;

// When the last key press was an Escape alone: the time (ms) its byte came.
bool escapeEndedLastPress = false;
std::int64_t lastEscapeAtMs = 0;

std::int64_t nowMs() noexcept {
    struct timespec now {};
    terminalCalls.clockGettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Whether input arrives within `timeoutMs` (negative: however long it takes).
bool inputWithin(int timeoutMs) noexcept {
    struct pollfd wanted {};
    wanted.fd = keyboard;
    wanted.events = POLLIN;
    for (;;) {
        int ready = terminalCalls.poll(&wanted, 1, timeoutMs);
        if (ready >= 0 || errno != EINTR) {
            return ready > 0;
        }
    }
}

// The next byte, waiting at most `timeoutMs` for it (negative: however long it takes); noByte
// when none came in time or the input has ended.
int nextByte(int timeoutMs) noexcept {
    if (pushedBack != noByte) {
        int byte = pushedBack;
        pushedBack = noByte;
        return byte;
    }
    if (timeoutMs >= 0 && !inputWithin(timeoutMs)) {
        return noByte;
    }
    for (;;) {
        unsigned char byte = 0;
        std::ptrdiff_t got = Host::readSome(Host::standardInput, &byte, 1);
        if (got == 1) {
            return byte;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && inputWithin(timeoutMs)) {
            continue;
        }
        return noByte;
    }
}

// The next byte of a key press that has more bytes due, or noByte.
int followingByte() noexcept { return nextByte(keySequenceGapMs); }

// Number of continuation bytes after a UTF-8 lead byte.
int continuationBytes(int lead) noexcept {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 1;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 2;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 3;
    }
    return 0;
}

// Takes the rest of a character whose first byte was `first`.
void takeCharacter(int first) noexcept {
    for (int left = continuationBytes(first); left > 0; --left) {
        int byte = followingByte();
        if (byte == noByte) {
            return;
        }
        if ((byte & 0xC0) != 0x80) {
            pushedBack = byte;
            return;
        }
    }
}

// Takes the rest of a control sequence, `byte` being its first byte after the introducer:
// parameter and intermediate bytes (0x20 to 0x3F), then one final byte (0x40 to 0x7E).
void takeSequence(int byte) noexcept {
    while (byte >= 0x20 && byte <= 0x3F) {
        byte = followingByte();
    }
    if (byte != noByte && (byte < 0x40 || byte > 0x7E)) {
        pushedBack = byte;
    }
}

// Takes the rest of a CSI sequence (after ESC [) or an SS3 sequence (after ESC O).
void takeAfterIntroducer(int introducer) noexcept {
    int byte = followingByte();
    if (introducer == '[' && byte == '[') {
        byte = followingByte();  // The Linux console's F1 to F5: ESC [ [ A to ESC [ [ E.
    }
    takeSequence(byte);
}

// Takes what follows an Escape: a CSI or SS3 sequence, or the key pressed together with Alt,
// which may itself be an escape sequence once (ESC ESC [ A). Nothing within `loneEscapeMs`
// means the Escape key alone: true then.
bool takeAfterEscape(bool afterAlt) noexcept {
    int byte = nextByte(loneEscapeMs);
    if (byte == noByte) {
        return !afterAlt;
    }
    if (byte == '[' || byte == 'O') {
        takeAfterIntroducer(byte);
    } else if (byte == escape) {
        if (afterAlt) {
            pushedBack = byte;
        } else {
            takeAfterEscape(true);
        }
    } else {
        takeCharacter(byte);
    }
    return false;
}

void takeKeyPress() noexcept {
    for (;;) {
        int first = nextByte(-1);
        std::int64_t at = nowMs();
        bool restOfEscape = escapeEndedLastPress && (first == '[' || first == 'O') &&
                            at - lastEscapeAtMs <= keySequenceGapMs;
        escapeEndedLastPress = false;
        if (restOfEscape) {
            takeAfterIntroducer(first);
            continue;
        }
        if (first == escape) {
            escapeEndedLastPress = takeAfterEscape(false);
            lastEscapeAtMs = at;
        } else if (first != noByte) {
            takeCharacter(first);
        }
        return;
    }
}

// Stops the program, as a read from the terminal would, until it is in the foreground. Not
// when the process group is orphaned or SIGTTIN is ignored: the stop does not happen then, and
// after a few tries the wait goes on without switching the modes.
bool waitForForeground() noexcept {
    for (int tries = 0; inBackground(); ++tries) {
        if (tries == 16) {
            return false;
        }
        kill(0, SIGTTIN);
    }
    return true;
}

}  // namespace

void clearScreen() noexcept {
    Console::writeControl(Console::outputIsTerminal() ? "\x1b[H\x1b[2J" : "\f");
}

void readKey() noexcept {
    Console::flush();
    struct termios current {};
    if (hostCalls.isTerminal(Host::standardInput) != 1 || !waitForForeground() ||
        terminalCalls.tcgetattr(keyboard, &current) != 0) {
        unsigned char byte = 0;
        (void)Host::readSome(Host::standardInput, &byte, 1);
        return;
    }
    enterRawMode(current);
    takeKeyPress();
    leaveRawMode();
}

}  // namespace zorv::Screen
