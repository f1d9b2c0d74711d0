#pragma once
// The screen console: clearing the screen and waiting for one key press.

namespace Runtime::Screen {

// Empties the screen and puts the cursor at the top-left corner.
void clearScreen() noexcept;
// Waits for one key press and discards it, without echo.
void readKey() noexcept;

}  // namespace Runtime::Screen
