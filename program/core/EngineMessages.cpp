// German texts of engine errors.
#include "program/core/EngineMessages.h"

#include "engine/components/Engine.h"
#include "platform/ui/system/SystemError.h"

#include <QFileInfo>

#include <cerrno>

namespace {

QString EngineMessagesQuoted(const QString& name)
{
    return QString::fromUtf8("„") + name + QString::fromUtf8("“");
}

// The text of a code with the table's phrase ("der Tabelle „Adressen“" or
// "einer Tabelle"), empty for a code without a text of its own.
QString EngineMessagesCodeText(int code, const QString& ofTable, const QString& table)
{
    switch (code) {
    case 8961: return "Der Dateikopf " + ofTable + " ist beschädigt.";
    case 8962: return "Ein Datensatz " + ofTable + " ist beschädigt.";
    case 8963: return "Ein Memo- oder Bildfeld " + ofTable + " ist beschädigt.";
    case 8965: return "Ein Index " + ofTable + " ist beschädigt.";
    case 9217: return "Die Dateien " + ofTable + " können nicht gelesen werden (beschädigt oder zu kurz).";
    case 9218: return "In die Dateien " + ofTable + " kann nicht geschrieben werden.";
    case 9219:
        return "Die Änderung " + ofTable + " ist gespeichert, aber womöglich noch nicht auf dem Datenträger "
               "gesichert.";
    case 12036: return "Die Dateien " + ofTable + " sind keine gültigen Tabellendateien.";
    case 12035: return "Die Dateien " + ofTable + " stammen aus einer älteren Version und müssen repariert werden.";
    case 8708: return "Der Datensatz " + ofTable + " wurde von einem anderen Benutzer geändert oder gelöscht.";
    case 9729: return "Doppelter Eintrag in einem Schlüsselfeld " + ofTable + ".";
    case 10241: return table.isEmpty() ? QString("Die Tabelle ist zur Zeit gesperrt.")
                                       : "Die Tabelle " + table + " ist zur Zeit gesperrt.";
    case 10258: return "Der Datensatz " + ofTable + " ist zur Zeit gesperrt.";
    case 10498: return "Das Kennwort " + ofTable + " ist ungültig.";
    case 11010: return "Die Dateien " + ofTable + " wurden nicht gefunden.";
    case 11013:
        return "Zugriff auf die Dateien " + ofTable + " verweigert. Das Adressbuch kann nur gelesen werden.";
    case 11014: return "Die Dateien " + ofTable + " werden von einem anderen Programm benutzt.";
    case 11047: return "Die Dateien " + ofTable + " können nicht bearbeitet werden.";
    // The network book's server.
    case 11276: return "Die Verbindung zum Datenbankserver wurde unterbrochen.";
    case 11280: return "Keine Verbindung zum Datenbankserver möglich.";
    case 11281: return "Der Datenbankserver nimmt zur Zeit keine Anmeldungen an.";
    case 11282: return "Die zulässige Anzahl gleichzeitiger Verbindungen zum Datenbankserver ist erreicht.";
    case 11283: return "Der Datenbankserver nimmt von diesem Rechner keine Verbindung an.";
    case 11287: return "Der Datenbankserver hat die Anmeldung abgelehnt (Zugangsdaten ungültig).";
    case 11288: return "Für diesen Vorgang fehlt Ihnen auf dem Datenbankserver die Berechtigung.";
    default: return {};
    }
}

// The file name of an engine backup that an error names ("….bkp", also
// while it is written under its temporary name), else empty.
QString EngineMessagesBackupName(const EQUELDAEngineError& e)
{
    QString name = QFileInfo(QString::fromStdString(e.ErrorTableName())).fileName();
    if (name.endsWith("-bak", Qt::CaseInsensitive))
        name.chop(4);
    return name.endsWith(".bkp", Qt::CaseInsensitive) ? name : QString();
}

// The text of a code that names the engine backup `file` (quoted).
QString EngineMessagesBackupText(int code, const QString& file)
{
    switch (code) {
    case 9217: return "Die Sicherungsdatei " + file + " kann nicht gelesen werden (beschädigt oder zu kurz).";
    case 9218: return "In die Sicherungsdatei " + file + " kann nicht geschrieben werden.";
    case 9219:
        return "Die Sicherungsdatei " + file + " ist angelegt, aber womöglich noch nicht auf dem Datenträger "
               "gesichert.";
    case 11010: return "Die Sicherungsdatei " + file + " wurde nicht gefunden.";
    case 11013: return "Zugriff auf die Sicherungsdatei " + file + " verweigert.";
    default: return "Datenbankfehler " + QString::number(code) + " bei der Sicherungsdatei " + file + ".";
    }
}

} // namespace

bool EngineDamageError(int code)
{
    return code == 8961 || code == 8962 || code == 8963 || code == 8965 || code == 9217 || code == 12036;
}

QString EngineErrorTableName(const EQUELDAEngineError& e)
{
    const QString stored = QString::fromStdString(e.ErrorTableName());
    if (stored.isEmpty())
        return {};
    QString name = QFileInfo(stored).fileName();
    for (const char* extension : {".dat", ".idx", ".blb", ".dbk", ".ibk", ".bbk", ".tmd", ".tmx", ".tmb"})
        if (name.endsWith(QLatin1String(extension), Qt::CaseInsensitive)) {
            name.chop(4);
            break;
        }
    if (name.isEmpty())
        name = stored;
    bool number = false;
    name.toLongLong(&number);
    return number ? QString() : name;
}

QString EngineErrorText(const EQUELDAEngineError& e)
{
    QString text;
    // An engine backup names its file, not a table.
    const QString backup = EngineMessagesBackupName(e);
    if (!backup.isEmpty()) {
        text = EngineMessagesBackupText(e.ErrorCode(), EngineMessagesQuoted(backup));
    } else {
        const QString name = EngineErrorTableName(e);
        const QString table = name.isEmpty() ? QString() : EngineMessagesQuoted(name);
        const QString ofTable = table.isEmpty() ? QString("einer Tabelle") : "der Tabelle " + table;
        text = EngineMessagesCodeText(e.ErrorCode(), ofTable, table);
        if (text.isEmpty())
            text = "Datenbankfehler " + QString::number(e.ErrorCode()) +
                   (table.isEmpty() ? QString() : " in der Tabelle " + table) + ".";
    }
    // What the system reported, unless the code's own text says it already.
    const int os = e.OSErrorCode();
    const bool said = (e.ErrorCode() == 11010 && (os == ENOENT || os == ENOTDIR)) ||
                      (e.ErrorCode() == 11016 && os == ENOMEM);
    if (os != 0 && !said)
        text += " " + ui::SystemErrorCause(os);
    return text;
}

QString UserErrorText(const std::exception& e)
{
    if (const auto* engine = dynamic_cast<const EQUELDAEngineError*>(&e))
        return EngineErrorText(*engine);
    return QString::fromUtf8(e.what());
}
