// The screen cursor: the hour-glass while the program works, the default
// arrow otherwise.
#pragma once

namespace ui {

// Shows the hour-glass (busy) cursor over every window of the program.
void ShowHourGlass();
// Back to the default cursor, however often the hour-glass was set.
void ResetCursor();
// True while the hour-glass shows.
bool HourGlassShown();

} // namespace ui
