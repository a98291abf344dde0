// Sounds of the program: the system beep and the program's own WAVE
// resources (type "WAVE" in the Qt resource system).
#pragma once

#include <QString>

namespace ui {

// The desktop's default beep.
void Beep();

// Plays the WAVE resource `name` once (or repeating when `loop`), without
// waiting. False when the program has no such resource; then nothing sounds.
bool PlayWaveResource(const QString& name, bool loop);

} // namespace ui
