// Sounds: beep through the application, WAVE resources looked up by name.
#include "platform/ui/system/Sound.h"

#include "platform/ui/system/Resources.h"

#include <QApplication>

namespace ui {

void Beep()
{
    QApplication::beep();
}

bool PlayWaveResource(const QString& name, bool /*loop*/)
{
    // The program ships no WAVE resources and no audio output is linked, so a
    // found resource falls back to the beep.
    if (FindResource("WAVE", name).isEmpty())
        return false;
    Beep();
    return true;
}

} // namespace ui
