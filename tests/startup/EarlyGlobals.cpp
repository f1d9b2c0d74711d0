// Globals of a program that use the library while they are initialised. This file is linked in
// front of the libraries, so its initialisers run before any initialiser of theirs would.

#include "tests/startup/EarlyGlobals.hpp"

#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include <zorv/ZorvString.hpp>

namespace {

bool takeSlotEarly() {
    // With a code pending, openFile takes its slot and touches no file.
    zorv::recordIoError(zorv::IoCode::fileNotFound);
    zorv::LineFiles::openFile("early.txt", 'T');
    return zorv::takeIoError() == zorv::IoCode::fileNotFound;
}

}  // namespace

const zorv::ShortText earlyLower = zorv::ZorvString::toLower("ABC");
const bool earlyDigits = zorv::ZorvString::consistsOf("123", zorv::ZorvString::digitChars);
const bool earlyAlpha = zorv::ZorvString::consistsOf("aZ", zorv::ZorvString::alphaChars);
const bool earlySlotTaken = takeSlotEarly();
