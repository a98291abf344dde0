// The German words for what the operating system reports when a file cannot
// be made, written or synced: a full disk, missing rights, a medium that
// can only be read. Messages of the program append them to the name of the
// file or table that failed.
#pragma once

#include <QString>

namespace ui {

// One German sentence for an error number of the system (errno): "Der
// Datenträger ist voll." for ENOSPC and EDQUOT, "Es fehlen die
// Schreibrechte." for EACCES and EPERM, "Der Datenträger ist
// schreibgeschützt." for EROFS, "An ihrer Stelle steht eine Verknüpfung
// (ein symbolischer Link)." for ELOOP, a plain sentence for a few other
// common ones and "Das Betriebssystem meldet Fehler <n>." for the rest;
// empty for 0.
QString SystemErrorCause(int errorNumber);

} // namespace ui
