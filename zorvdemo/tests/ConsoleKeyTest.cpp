// How readKey takes one key press from the Windows console, on a console simulated through the
// console call table: input records in, modes and control handler watched.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include <zorv/Console.hpp>
#include <zorv/Screen.hpp>
#include "runtime/Host.hpp"
#include "runtime/win32/ConsoleCalls.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using zorv::consoleCalls;
using zorv::hostCalls;
using zorv::realConsoleCalls;
using zorv::realHostCalls;

constexpr DWORD startModes = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                             ENABLE_MOUSE_INPUT | 0x0200;  // virtual-terminal input

struct FakeConsole {
    std::vector<INPUT_RECORD> records;
    std::size_t next = 0;
    DWORD modes = startModes;
    std::vector<DWORD> modesAtRead;
    // Runs at the given read, as a Ctrl-C would arrive then: the control handler's answer.
    std::size_t controlAtRead = ~std::size_t{0};
    BOOL controlAnswer = TRUE;
    DWORD modesAfterControl = 0;
    bool terminal = true;
    int byteReads = 0;
};

FakeConsole* console = nullptr;
// The control handler that readKey installed, once for the whole run.
PHANDLER_ROUTINE controlHandler = nullptr;

INPUT_RECORD key(WORD virtualKey, bool down, WCHAR character = 0) {
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
    record.Event.KeyEvent.uChar.UnicodeChar = character;
    return record;
}

INPUT_RECORD focus() {
    INPUT_RECORD record{};
    record.EventType = FOCUS_EVENT;
    return record;
}

BOOL WINAPI fakeGetMode(HANDLE, LPDWORD modes) {
    if (!console->terminal) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *modes = console->modes;
    return TRUE;
}

BOOL WINAPI fakeSetMode(HANDLE, DWORD modes) {
    console->modes = modes;
    return TRUE;
}

BOOL WINAPI fakeReadInput(HANDLE, PINPUT_RECORD record, DWORD, LPDWORD got) {
    std::size_t read = console->modesAtRead.size();
    console->modesAtRead.push_back(console->modes);
    if (read == console->controlAtRead && controlHandler != nullptr) {
        console->controlAnswer = controlHandler(CTRL_C_EVENT);
        console->modesAfterControl = console->modes;
    }
    if (console->next == console->records.size()) {
        SetLastError(ERROR_HANDLE_EOF);
        return FALSE;
    }
    *record = console->records[console->next++];
    *got = 1;
    return TRUE;
}

BOOL WINAPI fakeSetCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
    if (add != FALSE) {
        controlHandler = handler;
    }
    return TRUE;
}

int fakeIsTerminal(zorv::Host::Handle handle) {
    return handle == zorv::Host::standardInput ? (console->terminal ? 1 : 0)
                                               : realHostCalls.isTerminal(handle);
}

std::ptrdiff_t fakeRead(zorv::Host::Handle handle, void* buffer, std::size_t count) {
    if (handle != zorv::Host::standardInput) {
        return realHostCalls.read(handle, buffer, count);
    }
    ++console->byteReads;
    return 0;
}

class ConsoleKeys : public ::testing::Test {
protected:
    void SetUp() override {
        console = &fake;
        consoleCalls.getMode = fakeGetMode;
        consoleCalls.setMode = fakeSetMode;
        consoleCalls.readInput = fakeReadInput;
        consoleCalls.setCtrlHandler = fakeSetCtrlHandler;
        hostCalls.isTerminal = fakeIsTerminal;
        hostCalls.read = fakeRead;
    }
    void TearDown() override {
        consoleCalls = realConsoleCalls;
        hostCalls = realHostCalls;
        console = nullptr;
    }
    // The records that each of `presses` calls of readKey took.
    std::vector<std::size_t> takenPerPress(int presses) {
        std::vector<std::size_t> taken;
        for (int i = 0; i < presses; ++i) {
            std::size_t before = fake.next;
            zorv::Screen::readKey();
            taken.push_back(fake.next - before);
        }
        return taken;
    }
    FakeConsole fake;
};

TEST_F(ConsoleKeys, EachKeyDownIsOnePressWhateverComesAround) {
    fake.records = {
        key(VK_RETURN, false, L'\r'),  // the release of the key that started the program
        key(VK_SHIFT, true),           // a modifier alone is no press
        key(VK_DOWN, true),            // an arrow key: one press
        key(VK_DOWN, false),
        key(VK_SHIFT, false),
        focus(),
        key(VK_F5, true),  // a function key
        key(L'A', true, L'a'),
        key(VK_MENU, true),  // Alt and a letter: one press
        key(L'X', true, L'x'),
        key(0, true, static_cast<WCHAR>(0xD83D)),  // a character beyond 16 bits: two units
        key(0, true, static_cast<WCHAR>(0xDE00)),
    };
    EXPECT_EQ(takenPerPress(5), (std::vector<std::size_t>{3, 4, 1, 2, 2}));
}

TEST_F(ConsoleKeys, LineInputAndEchoAreOffForTheWaitOnly) {
    fake.records = {key(L'A', true, L'a'), key(L'B', true, L'b')};
    zorv::Screen::readKey();
    zorv::Screen::readKey();
    ASSERT_EQ(fake.modesAtRead.size(), 2U);
    for (DWORD modes : fake.modesAtRead) {
        EXPECT_EQ(modes & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | 0x0200), 0U);
        EXPECT_NE(modes & ENABLE_PROCESSED_INPUT, 0U) << "Ctrl-C still asks the program to stop";
        EXPECT_NE(modes & ENABLE_MOUSE_INPUT, 0U) << "other modes stay as they were";
    }
    EXPECT_EQ(fake.modes, startModes);
}

TEST_F(ConsoleKeys, CtrlCPutsTheModesBackAndLetsTheProgramStop) {
    fake.records = {key(L'A', true, L'a')};
    fake.controlAtRead = 0;
    zorv::Screen::readKey();
    ASSERT_NE(controlHandler, nullptr);
    EXPECT_EQ(fake.modesAfterControl, startModes);
    EXPECT_EQ(fake.controlAnswer, FALSE) << "the next handler (by default: the end) goes on";
    EXPECT_EQ(fake.modes, startModes);
}

TEST_F(ConsoleKeys, AFailedConsoleReadEndsTheWaitWithTheModesBack) {
    zorv::Screen::readKey();
    EXPECT_EQ(fake.modesAtRead.size(), 1U);
    EXPECT_EQ(fake.modes, startModes);
}

TEST_F(ConsoleKeys, InputThatIsNoConsoleGivesOneBytePerPress) {
    fake.terminal = false;
    zorv::Screen::readKey();
    zorv::Screen::readKey();
    EXPECT_EQ(fake.byteReads, 2);
    EXPECT_TRUE(fake.modesAtRead.empty());
}

// Clearing a console screen: what was written before comes out first, then the whole buffer is
// blanked in its colours and the cursor goes home; a console that takes ANSI sequences gets
// those instead. In a child of its own, since the runtime asks once whether the output is a
// console.
struct FakeScreen {
    DWORD outputModes = ENABLE_PROCESSED_OUTPUT;
    std::string log;
};
FakeScreen* screen = nullptr;

int consoleOutput(zorv::Host::Handle handle) {
    return handle == zorv::Host::standardOutput ? 1 : realHostCalls.isTerminal(handle);
}

BOOL WINAPI screenModes(HANDLE, LPDWORD modes) {
    *modes = screen->outputModes;
    return TRUE;
}

BOOL WINAPI screenInfo(HANDLE, PCONSOLE_SCREEN_BUFFER_INFO info) {
    *info = CONSOLE_SCREEN_BUFFER_INFO{};
    info->dwSize = COORD{80, 300};
    info->wAttributes = 0x1E;
    return TRUE;
}

void note(const std::string& text) {
    zorv::Host::writeFull(zorv::Host::standardOutput, text.data(), text.size());
}

BOOL WINAPI fillCharacters(HANDLE, WCHAR character, DWORD cells, COORD at, LPDWORD done) {
    note("[fill '" + std::string(1, static_cast<char>(character)) + "' " + std::to_string(cells) +
         " at " + std::to_string(at.X) + "," + std::to_string(at.Y) + "]");
    *done = cells;
    return TRUE;
}

BOOL WINAPI fillAttributes(HANDLE, WORD attributes, DWORD cells, COORD, LPDWORD done) {
    note("[colour " + std::to_string(attributes) + " " + std::to_string(cells) + "]");
    *done = cells;
    return TRUE;
}

BOOL WINAPI setCursor(HANDLE, COORD at) {
    note("[cursor " + std::to_string(at.X) + "," + std::to_string(at.Y) + "]");
    return TRUE;
}

TEST(ConsoleScreen, ClearingBlanksTheBufferAfterWhatCameBefore) {
    for (DWORD modes : {DWORD{ENABLE_PROCESSED_OUTPUT},
                        DWORD{ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING}}) {
        auto child = TestSupport::runInChild([modes] {
            FakeScreen fake;
            fake.outputModes = modes;
            screen = &fake;
            hostCalls.isTerminal = consoleOutput;
            consoleCalls.getMode = screenModes;
            consoleCalls.screenInfo = screenInfo;
            consoleCalls.fillCharacters = fillCharacters;
            consoleCalls.fillAttributes = fillAttributes;
            consoleCalls.setCursor = setCursor;
            zorv::Console::write("before");
            zorv::Screen::clearScreen();
            zorv::Console::write("after");
        });
        EXPECT_EQ(child.exitStatus, 0);
        if ((modes & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
            EXPECT_EQ(child.output,
                      "before[fill ' ' 24000 at 0,0][colour 30 24000][cursor 0,0]after");
        } else {
            EXPECT_EQ(child.output, "before\x1b[H\x1b[2Jafter");
        }
    }
}

// Without a console, as on POSIX: the pages one after the other, a form feed before each, and
// every byte of input (or its end) one key press.
TEST(ZorvDemoWithoutConsole, WritesThePagesOneAfterTheOther) {
    const std::string banner = "\fZORVDEMO - A demonstration of the ZorvString unit.\r\n";
    std::string first;
    for (const std::string input : {"", "\x1b[A", "kkkkkkkkkkkkkkkkkkkk"}) {
        auto run = TestSupport::runProgram(ZORVDEMO_PATH, ".", input);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.output.rfind(banner, 0), 0U) << run.output;
        std::size_t pages = 0;
        for (std::size_t at = run.output.find(banner); at != std::string::npos;
             at = run.output.find(banner, at + 1)) {
            ++pages;
        }
        EXPECT_EQ(pages, 6U) << "five pages and the last clear";
        EXPECT_NE(run.output.find("\"toLowers\" to : hello world\r\n"), std::string::npos);
        if (first.empty()) {
            first = run.output;
        }
        EXPECT_EQ(run.output, first) << "whatever the input";
    }
}

}  // namespace
