// A one-line field editor.
#pragma once

#include <string>

#include "console/console_state.h"

namespace pellin {

// Edits text in a field starting at the cursor. Returns -1 when Esc ended
// the editing (text unchanged), 0 after Enter, or the second code of the
// special key that ended it (Up 72, Page Up 73, F1 59 ...); in both of the
// latter cases the edited text, cut to max_length, is stored back.
int EditLine(ConsoleState& p, std::string& text, size_t max_length, int field_width);

}  // namespace pellin
