// Monitor Flags: a live table of the device's inputs and outputs, read over
// and over through the command transaction, with a blind command entry
// below it whose reply is shown on the same row.
#pragma once

#include <string>
#include <string_view>

#include "tools/tools_state.h"

namespace pellin {

// Runs the screen on p.menu.ComPort until Esc.
void RunMonitorFlags(ToolsState& p);

// A reply as the table shows it: every byte a glyph of its own, except the
// four the output driver would act on (BEL, BS, LF, CR), which show as "*".
// So a garbled reply can neither ring the bell on every pass nor move the
// cursor and overwrite the table.
std::string ReplyGlyphs(std::string_view reply);

}  // namespace pellin
