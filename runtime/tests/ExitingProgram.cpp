// A program as a library user writes one: its own exit handler, a static object whose
// destructor writes, output through the C library's buffered streams and a shutdown hook of
// the runtime. It fails to open a file and stops at checkIo; ExitTest reads what came out.

#include <cstdio>
#include <cstdlib>

#include <zorv/CheckIo.hpp>
#include <zorv/Console.hpp>
#include <zorv/TextFile.hpp>

namespace {

struct Witness {
    Witness(const Witness&) = delete;
    Witness& operator=(const Witness&) = delete;
    Witness() = default;
    ~Witness() { std::fputs("static object destroyed\n", stdout); }
};

Witness witness;

void ownHandler() { std::fputs("exit handler ran\n", stdout); }

void libraryHook() noexcept { std::fputs("shutdown hook ran\n", stdout); }

}  // namespace

int main() {
    std::atexit(ownHandler);
    zorv::atShutdown(libraryHook);
    std::fputs("buffered before the failure\n", stdout);
    zorv::Console::writeLine("console before the failure");
    zorv::TextFile file;
    file.openRead("missing.txt");
    zorv::checkIo();
    zorv::Console::writeLine("not reached");
    return 0;
}
