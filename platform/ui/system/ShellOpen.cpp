// Desktop hand-over through detached processes with argument lists.
#include "platform/ui/system/ShellOpen.h"

#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace ui {
namespace {

bool LaunchDetached(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}

ProcessLauncher& Launcher()
{
    static ProcessLauncher launcher = LaunchDetached;
    return launcher;
}

} // namespace

void InstallProcessLauncher(ProcessLauncher launcher)
{
    Launcher() = launcher ? std::move(launcher) : ProcessLauncher(LaunchDetached);
}

bool ShellOpen(const QString& target)
{
    if (target.isEmpty())
        return false;
    const QUrl url(target);
    const QString scheme = url.scheme().toLower();
    const bool web = scheme == "http" || scheme == "https" || scheme == "mailto";
    // Anything else must be an existing file or folder (a "file:" address
    // counts as its path); an option-like text is never passed on.
    QString path = target;
    if (!web) {
        if (scheme == "file")
            path = url.toLocalFile();
        if (!QFileInfo::exists(path))
            return false;
        path = QFileInfo(path).absoluteFilePath();
    }
    return Launcher()("xdg-open", {path});
}

bool ShellStartProgram(const QString& programFile, const QString& parameters)
{
    const QFileInfo info(programFile);
    if (!info.exists())
        return false;
    if (info.isFile() && info.isExecutable())
        return Launcher()(info.absoluteFilePath(), QProcess::splitCommand(parameters));
    return ShellOpen(info.absoluteFilePath());
}

} // namespace ui
