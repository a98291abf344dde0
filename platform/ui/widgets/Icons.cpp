// Icons from the desktop's icon theme, with bundled fallbacks.
#include "platform/ui/widgets/Icons.h"

#include <QDir>
#include <QFileInfo>

namespace ui {

// Picks an installed icon theme when the platform names none of its own, and looks icons up by
// name with a bundled fallback.
void UseDesktopIconTheme()
{
    const QString current = QIcon::themeName();
    if (!current.isEmpty() && current != "hicolor")
        return;
    // Order is preference: breeze in any search path wins over Adwaita; with neither installed the
    // theme name stays untouched.
    for (const char* theme : {"breeze", "Adwaita"})
        for (const QString& root : QIcon::themeSearchPaths())
            if (QFileInfo::exists(QDir(root).filePath(QString(theme) + "/index.theme"))) {
                QIcon::setThemeName(theme);
                return;
            }
}

QIcon ThemeIcon(const QString& name)
{
    const QString bundled = ":/icons/theme/" + name + ".svg";
    return QIcon::fromTheme(name, QFileInfo::exists(bundled) ? QIcon(bundled) : QIcon());
}

} // namespace ui
