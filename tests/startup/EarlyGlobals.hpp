#pragma once
// What the early globals of EarlyGlobals.cpp found while they were initialised.

#include <zorv/ShortText.hpp>

extern const zorv::ShortText earlyLower;  // toLower("ABC")
extern const bool earlyDigits;            // consistsOf("123", digitChars)
extern const bool earlyAlpha;             // consistsOf("aZ", alphaChars)
extern const bool earlySlotTaken;         // openFile("early.txt") ran with the code it expected
