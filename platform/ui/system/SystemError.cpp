// German causes of failed file calls.
#include "platform/ui/system/SystemError.h"

#include <cerrno>

namespace ui {

// The number is passed in rather than read from errno here, so a caller has to save errno before a
// later call overwrites it.
QString SystemErrorCause(int errorNumber)
{
    switch (errorNumber) {
    case 0: return {};
    case ENOSPC:
    // EDQUOT is the user's used-up quota; it reads like a full disk although the disk may still
    // have room.
    case EDQUOT: return QString::fromUtf8("Der Datenträger ist voll.");
    case EACCES:
    case EPERM: return QString::fromUtf8("Es fehlen die Schreibrechte.");
    case EROFS: return QString::fromUtf8("Der Datenträger ist schreibgeschützt.");
    case EIO: return QString::fromUtf8("Der Datenträger meldet einen Lese- oder Schreibfehler.");
    case ENOENT:
    case ENOTDIR: return QString::fromUtf8("Die Datei oder der Ordner ist nicht vorhanden.");
    case EMFILE:
    case ENFILE: return QString::fromUtf8("Es sind zu viele Dateien geöffnet.");
    case ENOMEM: return QString::fromUtf8("Der Arbeitsspeicher reicht nicht aus.");
    case EFBIG: return QString::fromUtf8("Die Datei ist zu groß für den Datenträger.");
    case ELOOP: return QString::fromUtf8("An ihrer Stelle steht eine Verknüpfung (ein symbolischer Link).");
    // OpenCheckedFile sets this number itself when the opened name turns out to be a folder.
    case EISDIR: return QString::fromUtf8("An ihrer Stelle steht ein Ordner.");
    // The number stays visible for cases without a sentence: 22 gives "Das Betriebssystem meldet
    // Fehler 22."
    default: return QString::fromUtf8("Das Betriebssystem meldet Fehler %1.").arg(errorNumber);
    }
}

} // namespace ui
