#pragma once

namespace kivo::ui {

// The program is ending: every dialog waiting on the screen for an answer (a message, a question,
// a file to choose) is closed as if cancelled, so the code that asked goes on and ends, and the
// window behind it can close without anyone clicking.
void dismissOpenDialogs();

}  // namespace kivo::ui
