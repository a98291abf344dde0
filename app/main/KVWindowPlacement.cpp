// Window placements of unit KVProg: a 44-byte record per window in the
// user's key. Layout (little-endian 32-bit fields): length 44, flags 0,
// show state (1 normal, 2 minimised, 3 maximised), minimised position x/y
// and maximised position x/y (-1 each), normal rectangle left, top, right,
// bottom: the client area of the window in its normal state, without the
// window manager's frame, saved and restored as that.
#include "program/core/KVProg.h"

#include "platform/rtl/ByteIO.h"
#include "platform/ui/system/SettingsStore.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdint>

namespace {

constexpr int kPlacementSize = 44;
constexpr std::int32_t kShowNormal = 1, kShowMinimized = 2, kShowMaximized = 3;

// The part of the window's screen that windows may take (without panels).
QRect ScreenArea(const QWidget* window)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

void ApplyPlacement(QWidget* window, const QByteArray& record)
{
    const auto* data = record.constData();
    const std::size_t size = std::size_t(record.size());
    if (size != kPlacementSize || rtl::GetLE<std::int32_t>(data, size, 0) != kPlacementSize)
        return;
    const auto show = rtl::GetLE<std::int32_t>(data, size, 8);
    const auto left = rtl::GetLE<std::int32_t>(data, size, 28);
    const auto top = rtl::GetLE<std::int32_t>(data, size, 32);
    const auto right = rtl::GetLE<std::int32_t>(data, size, 36);
    const auto bottom = rtl::GetLE<std::int32_t>(data, size, 40);
    const std::int64_t width = std::int64_t(right) - left, height = std::int64_t(bottom) - top;
    if (width < 0 || height < 0 || width > 100000 || height > 100000)
        return;
    window->setGeometry(left, top, int(width), int(height));
    Qt::WindowStates state = window->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
    if (show == kShowMinimized)
        state |= Qt::WindowMinimized;
    else if (show == kShowMaximized)
        state |= Qt::WindowMaximized;
    window->setWindowState(state);
}

} // namespace

void SaveWindowPlacement(QWidget* window, const QString& key)
{
    if (!window || (KVProg && KVProg->PPortableVersion))
        return;
    const QRect normal = window->normalGeometry().isValid() ? window->normalGeometry() : window->geometry();
    const std::int32_t show = window->isMinimized()   ? kShowMinimized
                              : window->isMaximized() ? kShowMaximized
                                                      : kShowNormal;
    QByteArray record(kPlacementSize, '\0');
    auto* data = record.data();
    const std::size_t size = kPlacementSize;
    const std::int32_t fields[] = {kPlacementSize, 0, show, -1, -1, -1, -1,
                                   normal.left(), normal.top(), normal.left() + normal.width(),
                                   normal.top() + normal.height()};
    for (std::size_t i = 0; i < std::size(fields); ++i)
        rtl::PutLE<std::int32_t>(data, size, i * 4, fields[i]);
    ui::SettingsStore::UserKey(key).WriteBinary("", window->objectName(), record);
}

void LoadWindowPlacement(QWidget* window, const QString& key)
{
    if (!window || (KVProg && KVProg->PPortableVersion))
        return;
    const auto store = ui::SettingsStore::UserKey(key);
    const bool stored = store.ValueExists("", window->objectName());
    if (stored)
        ApplyPlacement(window, store.ReadBinary("", window->objectName()));

    // On the screen, whole: the size at most the screen's free area, the
    // client rectangle inside it; a window without a stored placement opens
    // in the middle.
    const QRect area = ScreenArea(window);
    QRect g = window->geometry();
    if (g.width() < 50 || g.height() < 50 || g.width() > area.width() + 100 || window->isMinimized()) {
        window->setGeometry(area);
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
        return;
    }
    const QSize size = g.size().boundedTo(area.size());
    QPoint at = stored ? g.topLeft() : area.center() - QPoint(size.width() / 2, size.height() / 2);
    at.setX(std::clamp(at.x(), area.left(), area.left() + area.width() - size.width()));
    at.setY(std::clamp(at.y(), area.top(), area.top() + area.height() - size.height()));
    // The record keeps the client rectangle (normalGeometry), so the window
    // goes back by its client rectangle too: placing the frame's corner
    // there would move the window down by its title bar on every start.
    window->setGeometry(QRect(at, size));
}
