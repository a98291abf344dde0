// Test support for the Qt suites: main() runs every test inside a
// QApplication on the offscreen platform, with the user's folders (home,
// configuration, data, cache, desktop) moved into a private temporary folder
// so no test reads or writes the real user's settings, and the program's
// German locale.
#pragma once

#include "platform/ui/system/Translations.h"
#include "tests/support/SkippedRun.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QDir>
#include <gtest/gtest.h>

namespace kvx::test {

inline int RunQtTests(int argc, char** argv)
{
    const int skippedExitCode = TakeSkippedExitCode(argc, argv);
    TempDir home;
    const QString root = QString::fromStdString(home.path());
    qputenv("HOME", root.toUtf8());
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString folder = root + "/" + QString(var).toLower();
        QDir().mkpath(folder);
        qputenv(var, folder.toUtf8());
    }
    qputenv("XDG_DATA_DIRS", (root + "/common").toUtf8());
    qputenv("TMPDIR", root.toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program's locale, set up as the program does before its application.
    ui::UseGermanLocale();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RunAllTestsTellingSkips(skippedExitCode);
}

} // namespace kvx::test
