// Screenshots of windows for a look by eye: when KVX_SCREENSHOT_DIR is set
// (a test run under xvfb-run with QT_QPA_PLATFORM=xcb), shows the window,
// lets it paint and saves the whole screen there as <name>.png with
// ImageMagick's import. Does nothing otherwise, so tests run unchanged.
#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <QWidget>
#include <QtTest/QTest>

namespace kvx::test {

inline void ScreenshotIfAsked(QWidget& window, const QString& name)
{
    const QString dir = qEnvironmentVariable("KVX_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    window.move(40, 40);   // room for the window manager's frame and title bar
    window.show();
    window.raise();
    if (!QTest::qWaitForWindowExposed(&window))
        return;
    QTest::qWait(500); // let the window manager-less server settle the paint
    QProcess::execute("import", {"-window", "root", dir + "/" + name + ".png"});
    window.hide();
}

} // namespace kvx::test
