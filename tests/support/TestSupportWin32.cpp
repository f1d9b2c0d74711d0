// The Windows side of the test support: temporary folders, open-handle counts and child
// programs through CreateProcess. A Windows program cannot fork, so `runInChild` starts the
// test program again on the running test alone; that child runs the test up to the same
// `runInChild` call and then only the body (see runInChild below).

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <zorv/CheckIo.hpp>
#include "runtime/win32/Handles.hpp"
#include "tests/support/TestSupport.hpp"

namespace TestSupport {
namespace {

// Set in a child started by runInChild: which of the test's runInChild calls it is for, and
// the folder of the test that started it.
constexpr char childCallVariable[] = "ZORV_TEST_CHILD_CALL";
constexpr char childFolderVariable[] = "ZORV_TEST_CHILD_FOLDER";

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool isChild() { return !variable(childCallVariable).empty(); }

// In a child, the standard output that the parent reads; until the body runs, the test
// framework's own output goes to NUL instead, set aside before main starts.
HANDLE childOutput = INVALID_HANDLE_VALUE;

const bool childOutputSetAside = [] {
    if (!isChild()) {
        return false;
    }
    // Kept as a handle of its own: reopening the C stream below closes the one it had.
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(),
                    &childOutput, 0, FALSE, DUPLICATE_SAME_ACCESS);
    std::fflush(stdout);
    if (std::freopen("NUL", "w", stdout) == nullptr) {
        return false;
    }
    SetStdHandle(STD_OUTPUT_HANDLE, CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
    return true;
}();

std::wstring wide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        length);
    return result;
}

// What the last Win32 call's failure was: its error number and the system's text for it.
std::string lastErrorText() {
    DWORD error = GetLastError();
    char text[512] = "";
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) {
        text[--length] = '\0';
    }
    return "Win32 error " + std::to_string(error) + (length > 0 ? std::string(": ") + text : "");
}

// The standard handles of a program to start. They are the only handles it inherits: a child
// that another thread of this program starts at the same moment keeps its own pipes and files,
// which this one would otherwise inherit and hold open (so that a reader of that pipe never saw
// its end).
struct StandardHandles {
    HANDLE input;
    HANDLE output;
    HANDLE error;
};

// Starts `commandLine` in `folder` (this program's when empty) with `handles` and the process
// creation `flags`, in `environment` (this program's when empty). False when it did not start,
// with the Win32 error written to the standard error, so that the test's output names it.
bool startProcess(std::wstring commandLine, const std::string& folder,
                  const StandardHandles& handles, DWORD flags, const std::wstring& environment,
                  PROCESS_INFORMATION& process) {
    // Each handle once: a list that names one twice is refused.
    HANDLE inherited[3] = {};
    std::size_t count = 0;
    for (HANDLE handle : {handles.input, handles.output, handles.error}) {
        if (std::find(inherited, inherited + count, handle) == inherited + count) {
            inherited[count++] = handle;
        }
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> listBytes(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
    if (InitializeProcThreadAttributeList(attributes, 1, 0, &size) == 0 ||
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                  count * sizeof(HANDLE), nullptr, nullptr) == 0) {
        std::fprintf(stderr, "no list of handles to inherit made: %s\n", lastErrorText().c_str());
        return false;
    }
    STARTUPINFOEXW start{};
    start.StartupInfo.cb = sizeof start;
    start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    start.StartupInfo.hStdInput = handles.input;
    start.StartupInfo.hStdOutput = handles.output;
    start.StartupInfo.hStdError = handles.error;
    start.lpAttributeList = attributes;
    std::wstring where = wide(folder);
    BOOL started =
        CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                       flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                       environment.empty() ? nullptr : const_cast<wchar_t*>(environment.data()),
                       where.empty() ? nullptr : where.c_str(), &start.StartupInfo, &process);
    if (started == 0) {
        std::string error = lastErrorText();
        std::fprintf(stderr, "CreateProcessW of %ls failed: %s\n", commandLine.c_str(),
                     error.c_str());
    }
    DeleteProcThreadAttributeList(attributes);
    return started != 0;
}

// Runs `commandLine` in `folder` with the standard handles given; returns its exit status, or
// -1 when it could not start.
int runAndWait(const std::wstring& commandLine, const std::string& folder,
               const StandardHandles& handles, const std::wstring& environment) {
    PROCESS_INFORMATION process{};
    if (!startProcess(commandLine, folder, handles, 0, environment, process)) {
        return -1;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    // Makes the pipe; the end given to the child is inheritable, the other is not.
    bool open(bool childReads) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        if (CreatePipe(&read, &write, &inherit, 0) == 0) {
            return false;
        }
        SetHandleInformation(childReads ? write : read, HANDLE_FLAG_INHERIT, 0);
        return true;
    }
    void close() {
        if (read != nullptr) {
            CloseHandle(read);
        }
        if (write != nullptr) {
            CloseHandle(write);
        }
        read = write = nullptr;
    }
};

std::string drain(HANDLE from) {
    std::string out;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(from, chunk, sizeof chunk, &got, nullptr) != 0 && got > 0) {
        out.append(chunk, got);
    }
    return out;
}

// The file `path` opened for writing as a child's standard output.
HANDLE outputFile(const std::string& path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(wide(buildMachinePath(path)).c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs a child with `input` on its standard input and its standard output captured (or going
// to `stdoutPath`). The output pipe is read while the child runs, so that a child that writes
// more than the pipe holds does not wait forever.
ChildResult runCaptured(const std::wstring& commandLine, const std::string& folder,
                        const std::string& input, const std::string& stdoutPath,
                        const std::wstring& environment) {
    ChildResult result;
    Pipe in;
    Pipe out;
    Pipe err;
    if (!in.open(true) || !out.open(false) || !err.open(false)) {
        in.close();
        out.close();
        return result;
    }
    HANDLE standardOutput = out.write;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!stdoutPath.empty()) {
        file = outputFile(stdoutPath);
        standardOutput = file;
    }
    struct Capture {
        HANDLE from;
        std::string bytes;
    } capture{out.read, {}};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* context) -> DWORD {
            auto* state = static_cast<Capture*>(context);
            state->bytes = drain(state->from);
            return 0;
        },
        &capture, 0, nullptr);
    Capture errors{err.read, {}};
    HANDLE errorThread = CreateThread(
        nullptr, 0,
        [](void* context) -> DWORD {
            auto* state = static_cast<Capture*>(context);
            state->bytes = drain(state->from);
            return 0;
        },
        &errors, 0, nullptr);
    DWORD written = 0;
    if (!input.empty()) {
        WriteFile(in.write, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    }
    CloseHandle(in.write);
    in.write = nullptr;
    int status = runAndWait(commandLine, folder, {in.read, standardOutput, err.write}, environment);
    CloseHandle(out.write);
    out.write = nullptr;
    CloseHandle(err.write);
    err.write = nullptr;
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    WaitForSingleObject(errorThread, INFINITE);
    CloseHandle(errorThread);
    in.close();
    out.close();
    err.close();
    result.output = capture.bytes;
    result.errors = errors.bytes;
    std::fputs(result.errors.c_str(), stderr);
    result.exitStatus = status;
    return result;
}

std::wstring quoted(const std::string& text) { return L"\"" + wide(text) + L"\""; }

// Removes the folder `path` (in the \\?\ form) with all it holds, through the Win32 calls,
// which take names of any length in that form; a link to a folder goes, not what it leads to.
// std::filesystem::remove_all is not used: libstdc++ lists a folder through mingw-w64's
// _wopendir, which makes the folder's search pattern in a buffer of MAX_PATH characters and,
// for a longer name, from whatever that buffer held before, so that it lists some other folder
// (the current one, where its first character was 0) or nothing; remove_all then ran for ever
// on the tree of a test that makes names of 1000 characters, or left the tree behind.
void removeTree(const std::wstring& path) {
    WIN32_FIND_DATAW found{};
    HANDLE listing = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (listing != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            const std::wstring entry = path + L"\\" + name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
                SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
            }
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                DeleteFileW(entry.c_str());
            } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                RemoveDirectoryW(entry.c_str());
            } else {
                removeTree(entry);
            }
        } while (FindNextFileW(listing, &found) != 0);
        FindClose(listing);
    }
    RemoveDirectoryW(path.c_str());
}

// An absolute name in the \\?\ form, which the Win32 calls take at any length.
std::wstring prefixedName(const std::string& path) {
    std::wstring given = wide(path);
    std::wstring full(given.size() + MAX_PATH, L'\0');
    DWORD length =
        GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) {
        return given;
    }
    full.resize(length);
    return full.rfind(L"\\\\", 0) == 0 ? full : L"\\\\?\\" + full;
}

// This process's environment with `extra` (NAME=value entries) in front, as CreateProcessW
// takes it.
std::wstring environmentWith(const std::vector<std::string>& extra) {
    std::wstring block;
    for (const std::string& entry : extra) {
        block += wide(entry);
        block.push_back(L'\0');
    }
    wchar_t* current = GetEnvironmentStringsW();
    for (const wchar_t* entry = current; *entry != 0; entry += wcslen(entry) + 1) {
        block += entry;
        block.push_back(L'\0');
    }
    FreeEnvironmentStringsW(current);
    block.push_back(L'\0');
    return block;
}

// The runInChild calls of the running test so far.
std::string countedTest;
int childCalls = 0;

std::string currentTestName() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return test == nullptr ? std::string()
                           : std::string(test->test_suite_name()) + "." + test->name();
}

}  // namespace

void TempFolder::SetUp() {
    (void)inMemory_;  // Windows has no memory-backed folder; the temporary folder serves.
    previous_ = std::filesystem::current_path().string();
    if (isChild()) {
        // The child goes on in its parent's folder, which the parent removes.
        folder_ = variable(childFolderVariable);
    } else {
        // Process numbers come back soon on Windows, so the time is part of the name too, and
        // a name that is taken already is passed over.
        static unsigned made = 0;
        std::filesystem::path path;
        std::error_code error;
        for (int tries = 0; tries < 100; ++tries) {
            path = std::filesystem::temp_directory_path() /
                   ("zorv-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(GetTickCount64()) + "-" + std::to_string(++made));
            if (std::filesystem::create_directory(path, error)) {
                break;
            }
        }
        ASSERT_TRUE(std::filesystem::is_directory(path)) << error.message();
        folder_ = path.string();
    }
    std::filesystem::current_path(folder_);
    zorv::pendingIoError = 0;
}

void TempFolder::TearDown() {
    zorv::pendingIoError = 0;
    std::filesystem::current_path(previous_);
    if (!isChild()) {
        removeTree(prefixedName(folder_));
    }
}

const HostErrors hostErrors = {ERROR_FILE_NOT_FOUND,
                               ERROR_PATH_NOT_FOUND,
                               ERROR_ACCESS_DENIED,
                               ERROR_ACCESS_DENIED,
                               ERROR_DISK_FULL,
                               ERROR_GEN_FAILURE,
                               ERROR_NOT_SUPPORTED,
                               ERROR_TOO_MANY_OPEN_FILES,
                               0,  // no signals stop a Win32 call part-way
                               3};

std::vector<HostErrorCode> posixErrorCodes() { return {}; }

std::string fixedHostErrorText(int) { return {}; }

bool namesIgnoreCase() { return true; }

bool moveBack(zorv::Host::Handle handle, std::ptrdiff_t bytes) noexcept {
    LARGE_INTEGER by{};
    by.QuadPart = -static_cast<LONGLONG>(bytes);
    return SetFilePointerEx(zorv::Win32::handleOf(handle), by, nullptr, FILE_CURRENT) != 0;
}

// A path of the build machine, as a cross build under wine passes them in (a program's path
// from CMake), is reached through wine's drive Z:, which maps the root of the file system.
std::string buildMachinePath(const std::string& path) {
    return !path.empty() && path[0] == '/' ? "Z:" + path : path;
}

bool makeFolder(const std::string& path) {
    return CreateDirectoryW(wide(path).c_str(), nullptr) != 0;
}

bool makeHardLink(const std::string& existing, const std::string& name) {
    return CreateHardLinkW(wide(name).c_str(), wide(existing).c_str(), nullptr) != 0;
}

bool makeSymbolicLink(const std::string& target, const std::string& name) {
    if (CreateSymbolicLinkW(wide(name).c_str(), wide(target).c_str(),
                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) == 0) {
        return false;
    }
    // wine makes links that do not open; those count as not made.
    HANDLE opened = CreateFileW(wide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        DeleteFileW(wide(name).c_str());
        return false;
    }
    CloseHandle(opened);
    return true;
}

bool makeReadOnly(const std::string& path) {
    return SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_READONLY) != 0;
}

bool hasPermissionBits() { return false; }

bool setPermissions(const std::string&, unsigned) { return false; }

bool writePermissionBinds() {
    // Under wine the read-only attribute is the Unix permission bits, which bind no super-user:
    // the answer comes from a try.
    const wchar_t probe[] = L"zorv-permission-probe";
    HANDLE made = CreateFileW(probe, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_READONLY, nullptr);
    if (made == INVALID_HANDLE_VALUE) {
        return true;
    }
    CloseHandle(made);
    HANDLE again = CreateFileW(probe, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    bool binds = again == INVALID_HANDLE_VALUE;
    if (!binds) {
        CloseHandle(again);
    }
    SetFileAttributesW(probe, FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(probe);
    return binds;
}

// The record's pin is a second name of the file, and is found from the file's new name where
// the host lists a file's names (FindFirstFileNameW); wine lists none.
bool recordsFollowRenames() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "FindFirstFileNameW") : nullptr;
    if (found == nullptr) {
        return false;
    }
    auto first =
        reinterpret_cast<decltype(&::FindFirstFileNameW)>(reinterpret_cast<void (*)()>(found));
    const wchar_t probe[] = L"zorv-names-probe";
    HANDLE made = CreateFileW(probe, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (made == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(made);
    wchar_t name[MAX_PATH * 4];
    DWORD length = MAX_PATH * 4;
    HANDLE listing = first(probe, 0, &length, name);
    bool lists = listing != INVALID_HANDLE_VALUE;
    if (lists) {
        FindClose(listing);
    }
    DeleteFileW(probe);
    return lists;
}

bool threadLocalDestructorsRunOnLiveObjects() { return false; }

bool copyWithRecord(const std::string& from, const std::string& to) {
    std::error_code error;
    if (!std::filesystem::copy_file(from, to, error) ||
        !std::filesystem::copy_file(from + ".zorv-rewrite", to + ".zorv-rewrite", error)) {
        return false;
    }
    std::filesystem::create_hard_link(to, to + ".zorv-pin", error);
    return !error;
}

bool copiedRecordRefusesTheCopy() { return true; }

bool hasFullDevice() { return false; }

bool makeNonFile(const std::string& path) { return makeFolder(path); }

namespace {
// The library's lock: one byte far past any data (see runtime/win32/Host.cpp).
OVERLAPPED lockByte() {
    OVERLAPPED place{};
    place.OffsetHigh = 0x7FFF0000;
    return place;
}
}  // namespace

HeldLock::HeldLock(const std::string& path, bool exclusive) {
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    handle_ = file == INVALID_HANDLE_VALUE ? nullptr : file;
    OVERLAPPED place = lockByte();
    held_ = file != INVALID_HANDLE_VALUE &&
            LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0U),
                       0, 1, 0, &place) != 0;
}

HeldLock::~HeldLock() {
    if (handle_ != nullptr) {
        CloseHandle(handle_);  // gives the lock up with the handle
    }
}

NonFileNames::NonFileNames() : names_{"NUL"} {
    // A pipe's instances each take one open; every operation of a test opens the name anew.
    constexpr int instances = 16;
    std::string pipe = R"(\\.\pipe\zorv-test-)" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(GetTickCount64());
    for (int i = 0; i < instances; ++i) {
        HANDLE server =
            CreateNamedPipeW(wide(pipe).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                             PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
        if (server == INVALID_HANDLE_VALUE) {
            ADD_FAILURE() << "no named pipe made: error " << GetLastError();
            break;
        }
        handles_.push_back(server);
    }
    names_.push_back(pipe);
}

NonFileNames::~NonFileNames() {
    for (void* handle : handles_) {
        CloseHandle(handle);
    }
}

bool exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

int openDescriptorCount() { return zorv::Win32::openFileCount(); }

ChildResult runProgram(const std::string& program, const std::string& folder,
                       const std::string& input, const std::string& stdoutPath) {
    return runCaptured(quoted(buildMachinePath(program)), folder, input, stdoutPath, {});
}

std::vector<Stop> hostStops() { return {Stop::kill, Stop::interrupt}; }

const char* stopName(Stop how) {
    return how == Stop::kill ? "TerminateProcess" : how == Stop::interrupt ? "Ctrl-C" : "none";
}

namespace {

// The exit status that a kill gives, as a POSIX shell shows an end by SIGKILL.
constexpr UINT killedStatus = 128 + 9;
// The status of a program that Ctrl-C ended; wine's default handler ends it with 0.
constexpr DWORD controlCStatus = 0xC000013AU;

// An argument as CreateProcess's parser reads it back: quoted, with the backslashes in front
// of a quote (or of the closing quote) doubled.
std::wstring argumentText(const std::string& argument) {
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : wide(argument)) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text.push_back(c);
    }
    text.append(backslashes * 2, L'\\');
    text.push_back(L'"');
    return text;
}

// The test program's answer to the console control events it sends itself while attached to
// a child's console: handled, so that only the child ends.
BOOL WINAPI ignoreControlEvents(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

}  // namespace

ChildProgram::~ChildProgram() {
    if (running_) {
        stop(Stop::kill);
        wait();
    }
    if (handle_ != nullptr) {
        CloseHandle(handle_);
    }
}

bool ChildProgram::start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& folder, const std::string& outputPath,
                         bool interruptible) {
    std::wstring commandLine = quoted(buildMachinePath(program));
    for (const std::string& argument : arguments) {
        commandLine += L" " + argumentText(argument);
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
    HANDLE output = CreateFileW(outputPath.empty() ? L"NUL" : wide(outputPath).c_str(),
                                GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                outputPath.empty() ? OPEN_EXISTING : CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    PROCESS_INFORMATION process{};
    bool started = false;
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "no standard handles for %ls: %s\n", commandLine.c_str(),
                     lastErrorText().c_str());
    } else {
        // A console of its own is where a control event can be sent to this program alone.
        started = startProcess(commandLine, folder, {input, output, output},
                               interruptible ? CREATE_NEW_CONSOLE : 0, {}, process);
    }
    if (input != INVALID_HANDLE_VALUE) {
        CloseHandle(input);
    }
    if (output != INVALID_HANDLE_VALUE) {
        CloseHandle(output);
    }
    if (!started) {
        // A program that ended while it started may have said why on its standard error.
        if (!outputPath.empty()) {
            std::fprintf(stderr, "its output: [%s]\n", readFile(outputPath).c_str());
        }
        return false;
    }
    CloseHandle(process.hThread);
    if (handle_ != nullptr) {
        CloseHandle(handle_);
    }
    handle_ = process.hProcess;
    id_ = static_cast<long>(process.dwProcessId);
    running_ = true;
    result_ = {};
    return true;
}

bool ChildProgram::ended() {
    if (!running_) {
        return true;
    }
    if (WaitForSingleObject(handle_, 0) != WAIT_OBJECT_0) {
        return false;
    }
    wait();
    return true;
}

ChildResult ChildProgram::wait() {
    if (running_) {
        HANDLE process = handle_;
        WaitForSingleObject(process, INFINITE);
        DWORD status = 0;
        GetExitCodeProcess(process, &status);
        result_.exitStatus = static_cast<int>(status);
        running_ = false;
    }
    return result_;
}

// How long a Ctrl-C waits for a started program's console: far longer than wine takes to make
// one on a loaded machine, so that only a console that never comes fails the stop.
constexpr ULONGLONG consoleWaitMilliseconds = 10'000;

bool ChildProgram::stop(Stop how) {
    if (!running_) {
        return false;
    }
    if (how == Stop::kill) {
        return TerminateProcess(handle_, killedStatus) != 0;
    }
    if (how != Stop::interrupt) {
        return false;
    }
    // Ctrl-C goes to every program of a console: this one joins the child's console for the
    // moment it takes to send it, and handles its own copy.
    static const bool ignoring = SetConsoleCtrlHandler(ignoreControlEvents, TRUE) != 0;
    (void)ignoring;
    FreeConsole();
    // A program that has just started may have no console to join yet (wine makes it after
    // CreateProcessW returns): the Ctrl-C waits for it, as a POSIX signal reaches a child at
    // once. One that has ended has none left: as a signal sent to a POSIX child that has just
    // ended, the Ctrl-C comes too late and is no failure.
    const ULONGLONG began = GetTickCount64();
    while (AttachConsole(static_cast<DWORD>(id_)) == 0) {
        if (WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0) {
            return true;
        }
        if (GetTickCount64() - began > consoleWaitMilliseconds) {
            std::fprintf(stderr, "no console of program %ld joined in %llu ms: %s\n", id_,
                         static_cast<unsigned long long>(consoleWaitMilliseconds),
                         lastErrorText().c_str());
            return false;
        }
        Sleep(1);
    }
    BOOL sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    if (sent == 0) {
        std::fprintf(stderr, "no Ctrl-C sent to program %ld: %s\n", id_, lastErrorText().c_str());
    }
    FreeConsole();
    return sent != 0;
}

bool ChildProgram::endedBy(const ChildResult& result, Stop how) {
    if (how == Stop::kill) {
        return result.exitStatus == static_cast<int>(killedStatus);
    }
    return how == Stop::interrupt &&
           (result.exitStatus == static_cast<int>(controlCStatus) || result.exitStatus == 0);
}

bool runWithOutputUnread(const std::function<void()>&, ChildResult&) { return false; }

ChildResult runInChild(const std::function<void()>& body, const std::string& stdoutPath) {
    std::string test = currentTestName();
    if (test != countedTest) {
        countedTest = test;
        childCalls = 0;
    }
    int call = ++childCalls;
    if (isChild()) {
        if (std::to_string(call) != variable(childCallVariable)) {
            return {};  // An earlier child's call: its parent ran it already.
        }
        // This call's child: the body writes to what the parent reads.
        (void)childOutputSetAside;
        SetStdHandle(STD_OUTPUT_HANDLE, childOutput);
        body();
        zorv::terminate(0);
    }
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + wide(test);
    std::string folder = std::filesystem::current_path().string();
    auto environment = environmentWith({std::string(childCallVariable) + "=" + std::to_string(call),
                                        std::string(childFolderVariable) + "=" + folder});
    return runCaptured(commandLine, folder, "", stdoutPath, environment);
}

}  // namespace TestSupport
