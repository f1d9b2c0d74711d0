// Globals of a program that use the library while they are initialised. This file is linked in
// front of the libraries, so its initialisers run before any initialiser of theirs would.

#include "tests/startup/EarlyGlobals.hpp"

#include "linefiles/LineFiles.hpp"
#include "runtime/IoError.hpp"
#include "zorvstring/ZorvString.hpp"

namespace {

bool takeSlotEarly() {
    // With a code pending, openFile takes its slot and touches no file.
    Runtime::recordIoError(Runtime::IoCode::fileNotFound);
    LineFiles::openFile("early.txt", 'T');
    return Runtime::takeIoError() == Runtime::IoCode::fileNotFound;
}

}  // namespace

const Runtime::ShortText earlyLower = ZorvString::toLower("ABC");
const bool earlyDigits = ZorvString::consistsOf("123", ZorvString::digitChars);
const bool earlyAlpha = ZorvString::consistsOf("aZ", ZorvString::alphaChars);
const bool earlySlotTaken = takeSlotEarly();
