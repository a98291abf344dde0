// Small helpers for the look and place of the program's windows.
#pragma once

class QWidget;

namespace ui {

// Makes the widget's font bold; a pixel size above 0 also sets the height.
void SetBold(QWidget* widget, int pixelSize = 0);

// Moves a top-level window so that its centre lies on the centre of
// `owner`'s window when that is visible, else of the window's screen.
void CentreOver(QWidget* window, const QWidget* owner);

// After a dialog over `owner` closed: paints `owner`'s window at once where
// the dialog was, so no part of the closed dialog stays on the screen while
// the caller goes on with long work before the next turn of the event loop.
void RepaintUnderClosedDialog(QWidget* owner);

} // namespace ui
