#pragma once
// Holding Ctrl-C, Ctrl-Break and the console's close on the Win32 host, for the host calls
// holdSignals and releaseSignals.
//
// Windows asks a console program to stop by running its console control handlers on a thread of
// their own. While held, the handler installed here keeps that thread waiting; the release lets
// it go on to the next handler (the program's own, or the default one that ends the program)
// and waits until that thread is through, so that the event takes effect before the program
// goes on.

namespace zorv::Win32 {

// Holds the console's stop events until releaseSignals: 0, or -1 with the last error set.
int holdSignals() noexcept;

// Lets a held stop event take effect, and waits until it has: 0.
int releaseSignals() noexcept;

}  // namespace zorv::Win32
