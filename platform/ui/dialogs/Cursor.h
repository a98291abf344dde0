// The screen cursor: the hour-glass while the program works, the default
// arrow otherwise; and the long step of the program's own (a sort, a
// filter, a bulk change, an import) that shows it and keeps the windows
// painted.
#pragma once

namespace ui {

// Shows the hour-glass (busy) cursor over every window of the program.
void ShowHourGlass();
// Back to the default cursor, however often the hour-glass was set; while
// a long step runs, back to that step's hour-glass.
void ResetCursor();
// True while the hour-glass shows.
bool HourGlassShown();

// A step that may take more than half a second, on the UI thread: from its
// creation until its end the hour-glass shows over every window (also
// across ResetCursor calls of the work inside it), and the windows are
// painted at its start and at each KeepPainted, user input left waiting.
// Steps may nest; the cursor goes back when the outermost one ends.
class LongStep {
public:
    // `paintNow` false: the windows are painted at the first KeepPainted
    // only.
    explicit LongStep(bool paintNow = true);
    ~LongStep();
    LongStep(const LongStep&) = delete;
    LongStep& operator=(const LongStep&) = delete;

    // Paints what waits to be painted (and shows the cursor) without
    // taking user input: called between the parts of a long work.
    static void KeepPainted();
    // True while any long step runs.
    static bool Running();
};

} // namespace ui
