// The image menu of the word-processor windows: the position and wrap of the
// selected picture, under text, turned by 90 degrees, saved to a file. The
// items carry the tags 1 to 8 as their data and act on the picture the
// editor has selected when chosen. UI thread only.
#pragma once

class QMenu;
class QWidget;

namespace wp {
class RichEdit;
}

void FillImageMenu(QMenu& menu, wp::RichEdit& editor, QWidget* owner);
