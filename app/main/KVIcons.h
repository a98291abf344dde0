// The pictures of the main window's ribbon buttons: icons of the desktop's
// icon theme by their freedesktop names, bundled where a theme lacks them.
#pragma once

class QWidget;

// Gives every ribbon button below `ribbon` that has a picture its icon.
void KVSetRibbonIcons(QWidget& ribbon);
