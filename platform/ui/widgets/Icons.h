// Icons from the desktop's freedesktop icon theme, with a bundled copy of the
// few the program needs for machines without one. UI thread only.
#pragma once

#include <QIcon>
#include <QString>

namespace ui {

// When the platform names no icon theme (a bare X server, a window manager
// without settings), the first installed of "breeze" and "Adwaita" is used.
void UseDesktopIconTheme();

// The theme's icon `name`; where the theme has none, the bundled
// ":/icons/theme/<name>.svg" (a null icon when that is missing too).
QIcon ThemeIcon(const QString& name);

} // namespace ui
