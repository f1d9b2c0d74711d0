#pragma once
/// \file
/// What Zorv's headers ask of the compiler, checked before anything else: C++20. Every public
/// header includes this one first, so that a build in an older language mode stops at once
/// with that said in words, not with an error deep inside a header. The Zorv:: CMake targets
/// ask for C++20 themselves; with pkg-config the compiler needs `-std=c++20`.

// MSVC gives __cplusplus as 199711L unless /Zc:__cplusplus is set; _MSVC_LANG is its mode.
#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 202002L
#error "Zorv needs C++20: compile with -std=c++20 (MSVC: /std:c++20)"
#endif
