// German texts of engine errors.
#include "program/core/EngineMessages.h"

#include "engine/components/Engine.h"
#include "platform/ui/system/SystemError.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace {

// Puts a name into German low and high quotation marks. An empty name still gets its pair of
// marks, so callers that want a blank name to stay blank test for it first, as the lambda in
// EngineMessagesNamesOf does. The result is also compared, not just shown: case 11050 recognises
// two files by their quoted names, so both sides of such a comparison must come from here.
QString EngineMessagesQuoted(const QString& name)
{
    return QString::fromUtf8("„") + name + QString::fromUtf8("“");
}

// The names an engine error carries, as its German text shows them.
struct EngineMessagesNames {
    // Holds the name with its quotation marks but no blank in front, unlike `field` to `event`
    // below. It is also what the sentences test to tell a named table from an unnamed one, since
    // the three phrases below are filled in either case.
    QString table;     // „Adressen“, empty when the error names no table (or only a temporary one)
    QString ofTable;   // "der Tabelle „Adressen“" or "einer Tabelle" (genitive and dative)
    QString theTable;  // "Die Tabelle „Adressen“" or "Eine Tabelle" (at the start of a sentence)
    QString toTable;   // "die Tabelle „Adressen“" or "eine Tabelle" (accusative)
    // Each name brings its own blank in front, so that a sentence can append it directly to the
    // noun: "Das Feld" + field gives "Das Feld „Ort“" with a name and "Das Feld" without one, with
    // no double blank left before the next word. A text that adds its own blank before one of
    // these would show two.
    QString field, index, database, server, user, procedure, event;   // " „name“", empty when blank
    // Keeps the extension that `table` drops. For "Adressen.dat" the two differ („Adressen.dat“,
    // „Adressen“); for a name without a known ending, such as "quelda.lck", they are equal, and
    // cases 11048 and 11050 use that to leave out a table that would only repeat the file.
    QString file;      // „quelda.lck“: the file name (with its extension) of the error's table or file
    // What it holds depends on the code. Case 11049 shows it as a folder's name, cases 11320 to
    // 11322 as the bare figure of a limit, and cases 9495 and 11950 search it as the engine's
    // English sentence. It is kept beside `detail` because the translation would wrap or lose
    // these values.
    QString message;   // the engine's message as it stands (a folder's name)
    QString place;     // ", Zeile 1, Spalte 8" of an SQL text or filter, empty without one
    // A complete sentence with its own full stop, so whatever is put in front of it must not add
    // another one behind it. SqlErrorText replaces it with a sentence of its own when the typed
    // SQL shows the reason better.
    QString detail;    // the engine's message in German, empty without one
};

// What follows a sentence that names the engine's message: ": <detail>".
QString EngineMessagesWithDetail(const QString& sentence, const EngineMessagesNames& n)
{
    // The full stop is added only without a detail, because the detail ends with one. "Fehler beim
    // Export aus der Tabelle „Adressen“" becomes that sentence with a full stop, or goes on with
    // ": Es fehlt ein Ausdruck." when the engine's message was "Missing expression".
    return n.detail.isEmpty() ? sentence + "." : sentence + ": " + n.detail;
}

// The text of a code with the error's names, empty for a code without a
// text of its own.
QString EngineMessagesCodeText(int code, const EngineMessagesNames& n)
{
    // The same words serve as genitive ("Der Anfang der Tabelle ...") and as dative ("In der
    // Tabelle ..."), so one string fits both kinds of sentence below. The accusative and the start
    // of a sentence need `toTable` and `theTable` instead.
    const QString& ofTable = n.ofTable;
    // An empty result is the signal for "no text here": EngineErrorText then falls back to
    // EngineMessagesUnknownText. A case added here must therefore return a non-empty sentence, and
    // one whose meaning changes for a backup file needs an entry in EngineMessagesBackupText too,
    // which is asked first for such files.
    switch (code) {
    // Moving through a table.
    case 8705: return "Der Anfang " + ofTable + " wurde unerwartet erreicht.";
    case 8706: return "Das Ende " + ofTable + " wurde unerwartet erreicht.";
    case 8708: return "Der Datensatz " + ofTable + " wurde von einem anderen Benutzer geändert oder gelöscht.";
    case 8709: return "In " + ofTable + " ist kein Datensatz ausgewählt.";
    case 8710: return "Der Datensatz wurde in " + ofTable + " nicht gefunden.";
    case 8711: return "Ein Memo- oder Bildfeld " + ofTable + " endet vorzeitig.";
    // Damage, reading and writing.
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
    // Limits of a table.
    case 9477: return "Ein Datensatz " + ofTable + " ist größer als erlaubt.";
    case 9479: return n.theTable + " ist voll und kann keine weiteren Daten aufnehmen.";
    case 9480: return "Die Datenbank" + n.database + " ist voll und kann keine weiteren Tabellen aufnehmen.";
    case 9482: return "Für " + n.toTable + " sind zu viele Filter angelegt.";
    case 9487:
        return "Die Indexe " + ofTable + " überschreiten eine Grenze (Seitengröße, Anzahl der Indexe oder der Felder "
               "eines Index).";
    case 9492: return "Die Anzahl der Felder " + ofTable + " liegt außerhalb der erlaubten Grenzen.";
    case 9494: return "In " + ofTable + " sind zu viele Memo- oder Bildfelder zugleich geöffnet.";
    case 9498: return "Zu viele Memo- oder Bildfelder oder eine ungültige Blockgröße in " + ofTable + ".";
    case 9495: {
        // The message names the bound ("more than 256 levels ..."): the
        // engine refuses a text nested more deeply before it reads it.
        const QRegularExpressionMatch levels = QRegularExpression("more than (\\d+) levels").match(n.message);
        // With "more than 256 levels" in the message this becomes " (mehr als 256 Ebenen)". If the
        // message has no such figure the bound is left out and the sentence still reads correctly,
        // so a reworded engine message costs the number but not the text.
        const QString bound = levels.hasMatch() ? " (mehr als " + levels.captured(1) + " Ebenen)" : QString();
        // One code covers two limits, told apart by the wording of the message. This test comes
        // first because the other sentence speaks of a single expression, while here the whole
        // query is nested too deeply.
        if (n.message.contains("of sub-selects"))
            return "Die Abfrage" + n.place + " enthält zu tief ineinander verschachtelte Unterabfragen" + bound +
                   ". Bitte vereinfachen Sie sie.";
        // An expression with a table is described as that table's filter, " des Filters der
        // Tabelle „Adressen“". Without a table name the words are dropped and just the place, if
        // there is one, locates the expression.
        const QString where = n.table.isEmpty() ? QString() : " des Filters " + ofTable;
        return "Der Ausdruck" + where + n.place + " ist zu tief verschachtelt" + bound +
               ": zu viele Klammern, Funktionen oder Verknüpfungen ineinander. Bitte vereinfachen Sie ihn.";
    }
    // Values of a record.
    case 9729: return "Doppelter Eintrag in einem Schlüsselfeld " + ofTable + ".";
    case 9730: return "Der Wert des Feldes" + n.field + " " + ofTable + " ist kleiner als erlaubt.";
    case 9731: return "Der Wert des Feldes" + n.field + " " + ofTable + " ist größer als erlaubt.";
    case 9732: return "Das Feld" + n.field + " " + ofTable + " muss ausgefüllt werden.";
    // Definitions of tables, fields and indexes.
    case 9985: return "Das Feld" + n.field + " gibt es in " + ofTable + " nicht.";
    case 9993: return n.theTable + " hat bereits einen Primärindex; er kann nicht noch einmal angelegt werden.";
    case 9998: return "Ungültige Position in einem Memo- oder Bildfeld " + ofTable + ".";
    case 10000: return "Die Definition des Feldes" + n.field + " " + ofTable + " ist ungültig.";
    case 10006:
        return "Der Vorgabewert oder eine Grenze des Feldes" + n.field + " " + ofTable + " ist ungültig.";
    case 10010: return "Einem Index " + ofTable + " fehlt der Name.";
    case 10015: return "Das angegebene Kennwort " + ofTable + " ist falsch.";
    case 10022: return "Der Indexname" + n.index + " " + ofTable + " ist ungültig.";
    case 10023: return "Das Feld" + n.field + " im Index" + n.index + " " + ofTable + " ist ungültig.";
    case 10026: return "Die Schlüssellänge des Index" + n.index + " " + ofTable + " ist ungültig.";
    case 10027: return "Den Index" + n.index + " " + ofTable + " gibt es bereits.";
    case 10029: return "Ungültige Länge eines Memo- oder Bildfelds " + ofTable + ".";
    case 10030: return "Ungültiger Verweis auf ein Memo- oder Bildfeld " + ofTable + ".";
    case 10031: return n.theTable + " wird bereits benutzt.";
    case 10038: return "Der Feldname" + n.field + " " + ofTable + " ist ungültig oder doppelt vergeben.";
    case 10050: return "Ungültiger Verweis auf einen Filter " + ofTable + ".";
    case 10051: return EngineMessagesWithDetail("Fehler im Filter " + ofTable + n.place, n);
    case 10753: return "Das Feld" + n.field + " " + ofTable + " ist kein Memo- oder Bildfeld.";
    case 12292: return "Das Feld" + n.field + " des Index" + n.index + " " + ofTable + " ist ungültig.";
    case 13060: return n.theTable + " gibt es bereits.";
    // Locks.
    case 10221: return "Die Sperrdatei der Datenbank" + n.database + " kann nicht zum Lesen gesperrt werden.";
    case 10222: return "Die Lesesperre der Sperrdatei der Datenbank" + n.database + " kann nicht aufgehoben werden.";
    case 10223: return "Die Sperrdatei der Datenbank" + n.database + " kann nicht zum Schreiben gesperrt werden.";
    case 10224:
        return "Die Schreibsperre der Sperrdatei der Datenbank" + n.database + " kann nicht aufgehoben werden.";
    case 10225: return n.theTable + " kann nicht zum Lesen gesperrt werden.";
    case 10226: return "Die Lesesperre " + ofTable + " kann nicht aufgehoben werden.";
    case 10227: return n.theTable + " kann nicht zum Schreiben gesperrt werden.";
    case 10228: return "Die Schreibsperre " + ofTable + " kann nicht aufgehoben werden.";
    // The transaction lock is held by another user's transaction (or
    // another session's) until it ends.
    case 10229:
        return "Ein anderer Benutzer ändert gerade Daten der Datenbank" + n.database +
               ": Eine Transaktion kann sie deshalb zur Zeit nicht sperren.";
    case 10230: return "Eine Transaktion kann die Sperre der Datenbank" + n.database + " nicht aufheben.";
    // Does not use `theTable`, whose form without a name is "Eine Tabelle": here the unnamed table
    // is still the one the user is working with, so it gets the definite article.
    case 10241: return n.table.isEmpty() ? QString("Die Tabelle ist zur Zeit gesperrt.")
                                         : "Die Tabelle " + n.table + " ist zur Zeit gesperrt.";
    case 10242: return "Eine Sperre " + ofTable + " kann nicht aufgehoben werden.";
    case 10243: return "Die Sitzung kann nicht gesperrt werden.";
    case 10253:
        return n.theTable + " muss exklusiv geöffnet werden: Kein anderer Benutzer darf sie zugleich geöffnet haben.";
    case 10258: return "Der Datensatz " + ofTable + " ist zur Zeit gesperrt.";
    case 10498: return "Das Kennwort " + ofTable + " ist ungültig.";
    // Files of the system.
    case 11010: return "Die Dateien " + ofTable + " wurden nicht gefunden.";
    case 11012: return "Es sind zu viele Dateien geöffnet, um " + n.toTable + " zu öffnen.";
    case 11013:
        return "Zugriff auf die Dateien " + ofTable + " verweigert. Das Adressbuch kann nur gelesen werden.";
    case 11014: return "Die Dateien " + ofTable + " werden von einem anderen Programm benutzt.";
    case 11016: return "Für diesen Vorgang ist nicht genug Arbeitsspeicher frei.";
    case 11023: return "Zugriff auf das Laufwerk der Dateien " + ofTable + " verweigert.";
    case 11025: return "Die Dateien " + ofTable + " wurden verschoben.";
    case 11047: return "Die Dateien " + ofTable + " können nicht bearbeitet werden.";
    case 11048:
        // The table is added only when it says more than the file name: "Die Datei „Adressen.dat“
        // der Tabelle „Adressen“", but for the lock file just "Die Datei „quelda.lck“", since
        // there the file name and the derived table name are the same string.
        return "Die Datei " + n.file + (n.table.isEmpty() || n.table == n.file ? QString() : " " + ofTable) +
               (n.database.isEmpty() ? QString(" im Ordner des Adressbuchs")
                                     : " im Ordner der Datenbank" + n.database) +
               " ist eine Verknüpfung oder keine Datei der Datenbank. Das Adressbuch wird nicht geöffnet, damit "
               "nichts durch sie geschrieben wird. Bitte lassen Sie die Datei von dem entfernen, der den Ordner "
               "verwaltet.";
    case 11050: {
        // Shared by the three sentences below. Like the names it starts with a blank, so it can
        // follow the file name or the table directly.
        const QString where = n.database.isEmpty() ? QString(" im Ordner des Adressbuchs")
                                                   : " im Ordner der Datenbank" + n.database;
        // The user name carried by this error is read as the owner of the file, not as the person
        // who gets the message. Both forms are datives that follow "gehört".
        const QString owner = n.user.isEmpty() ? QString(" einem anderen Benutzer") : " dem Benutzer" + n.user;
        // The book's lock file and its change counters: another user's
        // file that the user may not write keeps the book from him.
        const QString removal = " Bitte lassen Sie die Datei vom Eigentümer des Ordners oder von einem Administrator "
                                "entfernen, wenn niemand das Adressbuch geöffnet hat.";
        // The two known files must be tested before the general sentence at the end, which says
        // that the file does not belong to the database. Their consequences differ as well:
        // without a writable lock file the book is not opened, while with the counters' file it
        // can still be read. The comparison is exact, including case and quotation marks.
        if (n.file == EngineMessagesQuoted("quelda.lck"))
            return "Die Sperrdatei " + n.file + where + " gehört" + owner +
                   ", und Sie dürfen nicht in sie schreiben. Ohne sie ließe sich das Adressbuch nur ohne Sperren "
                   "lesen und keine Änderung speichern; es wird daher nicht geöffnet." + removal;
        if (n.file == EngineMessagesQuoted("kvx-changes.shm"))
            return "Die Datei " + n.file + " mit den Änderungszählern" + where + " gehört" + owner +
                   ", und Sie dürfen nicht in sie schreiben. Das Adressbuch kann daher nur gelesen werden; die "
                   "Änderung wurde nicht gespeichert." + removal;
        return "Die Datei " + n.file + (n.table.isEmpty() || n.table == n.file ? QString() : " " + ofTable) + where +
               " gehört" + owner +
               " und ist keine Datei der Datenbank. Sie wird weder benutzt noch entfernt; die Änderung wurde nicht "
               "gespeichert. Bitte lassen Sie die Datei vom Eigentümer des Ordners oder von einem Administrator "
               "entfernen.";
    }
    case 11049:
        return "Für die temporären Tabellen kann kein eigener Ordner angelegt werden: Der temporäre Ordner " +
               EngineMessagesQuoted(n.message) +
               " (TMPDIR) fehlt oder gehört einem anderen Benutzer, und im Cache-Ordner des Benutzers ist es ebenfalls "
               "nicht möglich. Bitte setzen Sie TMPDIR auf einen eigenen Ordner.";
    // The network book's server.
    case 11276: return EngineMessagesWithDetail("Die Verbindung zum Datenbankserver wurde unterbrochen", n);
    case 11277: return "Der Datenbankserver" + n.server + " nimmt nur verschlüsselte Verbindungen an.";
    case 11278:
        return "Die Änderung wurde nicht gespeichert: Während die Verbindung unterbrochen war, hat der "
               "Datenbankserver" + n.server + " die Transaktion der Datenbank" + n.database +
               " zurückgenommen. Bitte speichern Sie erneut.";
    // A write of the transaction lost its answer with the line: nothing of
    // the transaction is stored.
    case 11323:
        return "Die Verbindung zum Datenbankserver" + n.server + " brach während einer Transaktion der Datenbank" +
               n.database +
               " ab, bevor er eine Änderung bestätigt hat. Damit nichts nur zum Teil gespeichert wird, wurde die "
               "ganze Transaktion zurückgenommen: Von ihren Änderungen ist nichts gespeichert. Bitte führen Sie sie "
               "noch einmal aus.";
    case 11279:
        return EngineMessagesWithDetail("Unbekannter Fehler der Verbindung zum Datenbankserver" + n.server +
                                            " (Näheres im Protokoll des Servers)",
                                        n);
    case 11280: return "Keine Verbindung zum Datenbankserver möglich.";
    case 11281: return "Der Datenbankserver nimmt zur Zeit keine Anmeldungen an.";
    case 11282: return "Die zulässige Anzahl gleichzeitiger Verbindungen zum Datenbankserver ist erreicht.";
    case 11283: return "Der Datenbankserver nimmt von diesem Rechner keine Verbindung an.";
    case 11284: return "Der Datenbankserver" + n.server + " hat eine unerwartete Rückfrage gestellt.";
    case 11285: return "Eine Rückfrage des Datenbankservers" + n.server + " ist fehlgeschlagen.";
    case 11286: return "Die Version des Programms passt nicht zum Datenbankserver" + n.server + ".";
    case 11287: return "Der Datenbankserver hat die Anmeldung abgelehnt (Zugangsdaten ungültig).";
    case 11288: return "Für diesen Vorgang fehlt Ihnen auf dem Datenbankserver die Berechtigung.";
    case 11289: return "Der Benutzer" + n.user + " darf den Datenbankserver" + n.server + " nicht verwalten.";
    case 11290: return "Der Benutzername ist ungültig oder leer.";
    case 11291: return "Den Benutzer" + n.user + " gibt es auf dem Datenbankserver" + n.server + " nicht.";
    case 11292: return "Den Benutzer" + n.user + " gibt es auf dem Datenbankserver" + n.server + " bereits.";
    case 11293: return "Der Name oder Ordner der Datenbank ist ungültig oder leer.";
    case 11294:
        // Also raised without a server: a new table name whose folder part
        // names no database of this one's.
        if (n.server.isEmpty())
            return "Die Datenbank" + n.database + " gibt es nicht.";
        return "Die Datenbank" + n.database + " gibt es auf dem Datenbankserver" + n.server + " nicht.";
    case 11295: return "Die Datenbank" + n.database + " gibt es auf dem Datenbankserver" + n.server + " bereits.";
    case 11296: return "Der Benutzername der Datenbank ist ungültig oder leer.";
    case 11297:
        return "Den Benutzer" + n.user + " der Datenbank" + n.database + " gibt es auf dem Datenbankserver" +
               n.server + " nicht.";
    case 11298:
        return "Den Benutzer" + n.user + " der Datenbank" + n.database + " gibt es auf dem Datenbankserver" +
               n.server + " bereits.";
    case 11299: return "Der Name der Prozedur ist ungültig oder leer.";
    case 11300: return "Die Prozedur" + n.procedure + " gibt es auf dem Datenbankserver" + n.server + " nicht.";
    case 11301: return "Die Prozedur" + n.procedure + " gibt es auf dem Datenbankserver" + n.server + " bereits.";
    case 11302: return "Der Benutzername der Prozedur ist ungültig oder leer.";
    case 11303:
        return "Den Benutzer" + n.user + " der Prozedur" + n.procedure + " gibt es auf dem Datenbankserver" +
               n.server + " nicht.";
    case 11304:
        return "Den Benutzer" + n.user + " der Prozedur" + n.procedure + " gibt es auf dem Datenbankserver" +
               n.server + " bereits.";
    case 11305: return "Der Name des Ereignisses ist ungültig oder leer.";
    case 11306: return "Das Ereignis" + n.event + " gibt es auf dem Datenbankserver" + n.server + " nicht.";
    case 11307: return "Das Ereignis" + n.event + " gibt es auf dem Datenbankserver" + n.server + " bereits.";
    case 11308: return "Der Datenbankserver" + n.server + " kennt die Anfrage des Programms nicht.";
    // Whole-table work and statements, with the engine's own message.
    case 11309: return EngineMessagesWithDetail("Fehler beim Import in " + n.toTable + n.place, n);
    case 11310: return EngineMessagesWithDetail("Fehler beim Export aus " + ofTable, n);
    case 11312: return EngineMessagesWithDetail("Fehler beim Laden von Daten in " + n.toTable, n);
    case 11313: return EngineMessagesWithDetail("Fehler beim Speichern " + ofTable + " in einen Datenstrom", n);
    case 11314: return EngineMessagesWithDetail("Fehler in einem Trigger " + ofTable, n);
    case 11315: return EngineMessagesWithDetail("Fehler in einem Transaktions-Trigger der Datenbank" + n.database, n);
    case 11316: return EngineMessagesWithDetail("Fehler in einem SQL-Trigger der Datenbank" + n.database, n);
    // Bounds of the server's configuration.
    case 11320:
        // The message is inserted as a figure, so "30" reads "länger als die 30 Sekunden".
        // `detail` could not be used: having no pattern for a bare number, it would hold "Die
        // Datenbank meldet: „30“." The next two cases do the same with a number of MiB.
        return "Der Datenbankserver" + n.server + " hat den Befehl abgebrochen: Er lief länger als die " + n.message +
               " Sekunden, die der Server einem Befehl erlaubt. Bitte schränken Sie die Abfrage ein.";
    case 11321:
        return "Der Datenbankserver" + n.server + " hat den Befehl abgebrochen: Er brauchte mehr als die " +
               n.message + " MiB Arbeitsspeicher, die der Server einem Befehl erlaubt. Bitte schränken Sie die "
               "Abfrage ein.";
    case 11322:
        return "Der Datenbankserver" + n.server + " hat den Befehl abgebrochen: Die Befehle des Benutzers" + n.user +
               " brauchten zusammen mehr als die " + n.message +
               " MiB Arbeitsspeicher, die der Server einem Benutzer erlaubt. Bitte versuchen Sie es später erneut.";
    case 11326:
        return "Der Datenbankserver" + n.server + " nimmt nach mehreren fehlgeschlagenen Anmeldungen als" + n.user +
               " eine Weile keine Anmeldung unter diesem Namen an, auch nicht mit dem richtigen Passwort. Bitte "
               "versuchen Sie es später erneut oder wenden Sie sich an Ihren Administrator.";
    case 11949: return EngineMessagesWithDetail("Fehler im SQL-Befehl" + n.place, n);
    // One code stands for several refusals, sorted by wording in this order: work that may not run
    // inside an open transaction, an end of a transaction when none is open, and everything else,
    // including a second start of a transaction, which goes out with its detail.
    case 11950: {
        // Work on a whole table (or a backup, a restore) while a transaction
        // is open: refused, the transaction goes on.
        static const QRegularExpression refused(
            "^Transaction already in progress for .* database, the operation (?:on the table .* )?cannot run inside "
            "it$");
        // Tested on the raw message, because the pattern in EngineMessagesDetail ends at the word
        // "database" and does not match this longer sentence. The optional part of the expression
        // accepts the message with or without a table; which of the two German wordings is used
        // depends on the table name of the error instead.
        if (refused.match(n.message).hasMatch())
            return "Für die Datenbank" + n.database + " ist eine Transaktion offen: " +
                   (n.table.isEmpty() ? QString("Diese Arbeit") : "Diese Arbeit an der ganzen Tabelle " + n.table) +
                   " kann nicht innerhalb einer Transaktion ausgeführt werden. Bitte beenden Sie zuerst die "
                   "Transaktion.";
        // A COMMIT or ROLLBACK outside a transaction (SQL's, or the server's
        // answer when it has none): what was changed meanwhile is stored.
        if (n.detail.startsWith("Für die Datenbank ") && n.detail.endsWith(" läuft keine Transaktion."))
            return "Die Transaktion kann nicht beendet werden: " + n.detail +
                   " Änderungen außerhalb einer Transaktion werden sofort gespeichert und nicht zurückgenommen.";
        return EngineMessagesWithDetail("Der SQL-Befehl kann nicht ausgeführt werden", n);
    }
    case 15001: return "Die Daten können nicht komprimiert werden.";
    case 15002: return "Die Daten können nicht entpackt werden (beschädigt).";
    case 15878: return "Die Sortierfolge " + ofTable + " wird auf diesem Rechner nicht unterstützt.";
    // Tells the caller that the code is not known here. EngineErrorText then builds a general
    // sentence with the number.
    default: return {};
    }
}

// The file name of an engine backup that an error names ("….bkp", also
// while it is written under its temporary name), else empty.
QString EngineMessagesBackupName(const EQUELDAEngineError& e)
{
    QString name = QFileInfo(QString::fromStdString(e.ErrorTableName())).fileName();
    // Must come before the test for ".bkp": "Woche.bkp-bak" becomes "Woche.bkp" and is recognised,
    // while without this step the temporary file would be treated as a table. The four characters
    // removed are exactly this suffix.
    if (name.endsWith("-bak", Qt::CaseInsensitive))
        name.chop(4);
    // The name is returned with its extension, and an empty result sends the caller down the path
    // for tables. A name that ends in "-bak" without ".bkp" before it also gives an empty result.
    return name.endsWith(".bkp", Qt::CaseInsensitive) ? name : QString();
}

// The text of a code that names the engine backup `file` (quoted).
QString EngineMessagesBackupText(int code, const QString& file)
{
    // These numbers also have texts in EngineMessagesCodeText, where they speak of a table's
    // files. The caller asks here first once it knows that the file is a backup. An empty result
    // does not mean an unknown error: the caller then takes the table text and puts the name of
    // the backup in front.
    switch (code) {
    case 9217: return "Die Sicherungsdatei " + file + " kann nicht gelesen werden (beschädigt oder zu kurz).";
    case 9218: return "In die Sicherungsdatei " + file + " kann nicht geschrieben werden.";
    case 9219:
        return "Die Sicherungsdatei " + file + " ist angelegt, aber womöglich noch nicht auf dem Datenträger "
               "gesichert.";
    case 11010: return "Die Sicherungsdatei " + file + " wurde nicht gefunden.";
    case 11013: return "Zugriff auf die Sicherungsdatei " + file + " verweigert.";
    case 11047: return "Die Sicherungsdatei " + file + " kann nicht bearbeitet werden.";
    case 12036: return "Die Datei " + file + " ist keine gültige Sicherungsdatei.";
    default: return {};
    }
}

// What the engine's messages expect, in German: with an article where one
// thing is expected, without in a list of several.
struct EngineMessagesTerm {
    // Compared as a whole and with regard to case, so "Integer" is found and "integer" is not.
    const char* english;
    // In the nominative, because it follows "Erwartet wurde" and "Es fehlt".
    const char* one;
    const char* listed;
};
// Searched from the front for an exact match. A phrase that is not listed is no error:
// EngineMessagesExpected shows it in quotation marks as the engine wrote it, which suits keywords
// such as FROM. Several English phrases may share one German one, as the two for a locale do.
constexpr EngineMessagesTerm kEngineMessagesTerms[] = {
    {"expression", "ein Ausdruck", "Ausdruck"},
    {"numeric expression", "ein numerischer Ausdruck", "numerischer Ausdruck"},
    {"column name", "ein Spaltenname", "Spaltenname"},
    {"table name", "ein Tabellenname", "Tabellenname"},
    {"table correlation name", "ein Aliasname einer Tabelle", "Aliasname einer Tabelle"},
    {"UPDATE table correlation name", "der Aliasname der zu ändernden Tabelle", "Aliasname der zu ändernden Tabelle"},
    {"UPDATE table name", "der Name der zu ändernden Tabelle", "Name der zu ändernden Tabelle"},
    {"index name", "ein Indexname", "Indexname"},
    {"file name", "ein Dateiname", "Dateiname"},
    {"character constant", "eine Zeichenkonstante", "Zeichenkonstante"},
    {"identifier", "ein Bezeichner", "Bezeichner"},
    {"SQL data type", "ein SQL-Datentyp", "SQL-Datentyp"},
    {"locale code", "eine Sprachangabe", "Sprachangabe"},
    {"locale constant", "eine Sprachangabe", "Sprachangabe"},
    {"date format string", "ein Datumsformat", "Datumsformat"},
    {"time format string", "ein Zeitformat", "Zeitformat"},
    {"Integer", "eine ganze Zahl", "ganze Zahl"},
    {"String", "eine Zeichenkette", "Zeichenkette"},
    {"unary operator", "ein einstelliger Operator", "einstelliger Operator"},
    {"binary operator", "ein zweistelliger Operator", "zweistelliger Operator"},
    {"compare operator", "ein Vergleichsoperator", "Vergleichsoperator"},
    {"extended binary operator", "ein zweistelliger Operator", "zweistelliger Operator"},
    {"constant value", "eine Konstante", "Konstante"},
    {"function name", "ein Funktionsname", "Funktionsname"},
    {"end of statement", "das Ende des Befehls", "Ende des Befehls"},
    {"column number", "eine Spaltennummer", "Spaltennummer"},
    {"default expression", "ein Vorgabewert", "Vorgabewert"},
    {"minimum expression", "ein Mindestwert", "Mindestwert"},
    {"maximum expression", "ein Höchstwert", "Höchstwert"},
};

// The engine's names of value types in the program's own words. Integer
// types count as one "ganze Zahl"; with a FLOAT, DECIMAL or money type
// among them the list says "Zahl".
enum class EngineMessagesTypeWord { None, Text, Bytes, Boolean, Integer, Number, Date, Time, Timestamp, Picture, Binary };
// "NULL" has an entry although it yields no word, so that it counts as a known name: a name
// missing from this table makes EngineMessagesTypeList give up the whole list, while None is
// merely left out of it.
constexpr std::pair<const char*, EngineMessagesTypeWord> kEngineMessagesTypeNames[] = {
    {"NULL", EngineMessagesTypeWord::None},         {"String", EngineMessagesTypeWord::Text},
    {"FixedChar", EngineMessagesTypeWord::Text},    {"GUID", EngineMessagesTypeWord::Text},
    {"Memo", EngineMessagesTypeWord::Text},         {"Bytes", EngineMessagesTypeWord::Bytes},
    {"VarBytes", EngineMessagesTypeWord::Bytes},    {"Boolean", EngineMessagesTypeWord::Boolean},
    {"SmallInt", EngineMessagesTypeWord::Integer},  {"Word", EngineMessagesTypeWord::Integer},
    {"AutoInc", EngineMessagesTypeWord::Integer},   {"Integer", EngineMessagesTypeWord::Integer},
    {"LargeInt", EngineMessagesTypeWord::Integer},  {"Currency", EngineMessagesTypeWord::Number},
    {"Float", EngineMessagesTypeWord::Number},      {"BCD", EngineMessagesTypeWord::Number},
    {"Date", EngineMessagesTypeWord::Date},         {"Time", EngineMessagesTypeWord::Time},
    {"Timestamp", EngineMessagesTypeWord::Timestamp}, {"Graphic", EngineMessagesTypeWord::Picture},
    {"BLOB", EngineMessagesTypeWord::Binary},
};

// Gives the text of a type with its article, as UTF-8 that the caller decodes.
const char* EngineMessagesTypeText(EngineMessagesTypeWord word)
{
    switch (word) {
    case EngineMessagesTypeWord::Text: return "ein Text";
    case EngineMessagesTypeWord::Bytes: return "eine Bytefolge";
    case EngineMessagesTypeWord::Boolean: return "ein Wahrheitswert";
    case EngineMessagesTypeWord::Integer: return "eine ganze Zahl";
    case EngineMessagesTypeWord::Number: return "eine Zahl";
    case EngineMessagesTypeWord::Date: return "ein Datum";
    case EngineMessagesTypeWord::Time: return "eine Uhrzeit";
    case EngineMessagesTypeWord::Timestamp: return "ein Zeitpunkt (Datum mit Uhrzeit)";
    case EngineMessagesTypeWord::Picture: return "ein Bild";
    case EngineMessagesTypeWord::Binary: return "ein Binärwert";
    // Covers None. EngineMessagesTypeList does not keep that word in its list, so the empty text
    // does not get into a sentence.
    default: return "";
    }
}

// "a, b oder c".
QString EngineMessagesOr(QStringList parts)
{
    // One part is returned as it is, without "oder"; an empty list gives an empty string, since
    // value() has a default for a missing index.
    if (parts.size() < 2)
        return parts.value(0);
    // Works on the function's own copy of the list, so the caller's stays whole. With the last
    // part taken off, {"a", "b", "c"} joins to "a, b" and then gets " oder c".
    const QString last = parts.takeLast();
    return parts.join(", ") + " oder " + last;
}

// The value types of a list of the engine's type names ("NULL, SmallInt,
// Float, or BCD"), in German ("eine Zahl"); empty when a name is none of
// them.
QString EngineMessagesTypeList(const QString& names)
{
    // The longer ", or " must stand before ", ". Otherwise "Float, or BCD" would be split at the
    // comma and leave "or BCD", which is no type name, and the whole list would be given up.
    static const QRegularExpression separator(", or |, | or ");
    std::vector<EngineMessagesTypeWord> words;
    for (const QString& name : names.split(separator, Qt::SkipEmptyParts)) {
        const auto* known = std::find_if(std::begin(kEngineMessagesTypeNames), std::end(kEngineMessagesTypeNames),
                                         [&](const auto& t) { return name == QLatin1String(t.first); });
        // A single unknown name ends the attempt, as a partly translated list would hide one of
        // the accepted types. EngineMessagesExpected takes the empty result as a sign to try its
        // general splitting.
        if (known == std::end(kEngineMessagesTypeNames))
            return {};
        EngineMessagesTypeWord word = known->second;
        // Whole numbers and other numbers share one place in the list. For "NULL, SmallInt, Float,
        // or BCD" the NULL adds nothing, SmallInt adds Integer, Float turns that entry into Number
        // and BCD changes nothing more, so the result is "eine Zahl" instead of "eine ganze Zahl
        // oder eine Zahl".
        if (word == EngineMessagesTypeWord::Number || word == EngineMessagesTypeWord::Integer) {
            const auto number = std::find_if(words.begin(), words.end(), [](EngineMessagesTypeWord w) {
                return w == EngineMessagesTypeWord::Number || w == EngineMessagesTypeWord::Integer;
            });
            if (number != words.end()) {
                // The change goes one way: a wider type replaces Integer at its place in the list,
                // but an integer type that follows a Number leaves it alone. The order of the
                // names in the message thus does not affect which word is chosen.
                if (word == EngineMessagesTypeWord::Number)
                    *number = word;
                continue;
            }
        }
        // Several engine types map to one word, so "String, Memo" must not become "ein Text oder
        // ein Text". The words keep the order in which they first appeared.
        if (word != EngineMessagesTypeWord::None && std::find(words.begin(), words.end(), word) == words.end())
            words.push_back(word);
    }
    // This result must not be empty, because the caller reads an empty string as "contains an
    // unknown type".
    if (words.empty()) // only NULL
        return EngineMessagesQuoted("NULL");
    QStringList shown;
    for (EngineMessagesTypeWord word : words)
        shown << QString::fromUtf8(EngineMessagesTypeText(word));
    return EngineMessagesOr(shown);
}

// Whole messages of the engine's SQL checks that carry no names.
constexpr std::pair<const char*, const char*> kEngineMessagesSentences[] = {
    {"Invalid nesting of aggregate functions", "Aggregatfunktionen dürfen nicht ineinander geschachtelt werden."},
    {"Invalid use of non-aggregated column in expression",
     "Eine Spalte ohne Aggregatfunktion darf hier nicht stehen (GROUP BY fehlt oder nennt sie nicht)."},
    {"Cannot infer parameter type", "Der Typ eines Parameters lässt sich nicht bestimmen."},
    {"Only columns from the table being updated can be assigned a value",
     "Nur Spalten der zu ändernden Tabelle können einen Wert erhalten."},
    {"Invalid column expression", "Ein Spaltenausdruck ist ungültig."},
    {"Expression in HAVING clause not found in source columns",
     "Ein Ausdruck der HAVING-Klausel steht nicht unter den Spalten der Abfrage."},
    {"The number of columns must match match the number of values",
     "Die Anzahl der Spalten muss der Anzahl der Werte entsprechen."},
    {"Parameter name expected after ':'", "Nach „:“ fehlt der Name eines Parameters."},
    {"Invalid ORDER BY BLOB column name", "Nach einem Memo- oder Bildfeld kann nicht sortiert werden."},
    {"Invalid ORDER BY BLOB column number", "Nach einem Memo- oder Bildfeld kann nicht sortiert werden."},
    {"Invalid GROUP BY BLOB column name", "Nach einem Memo- oder Bildfeld kann nicht gruppiert werden."},
    {"Invalid GROUP BY BLOB column number", "Nach einem Memo- oder Bildfeld kann nicht gruppiert werden."},
    {"Invalid DISTINCT BLOB column", "Mit DISTINCT kann kein Memo- oder Bildfeld abgefragt werden."},
    {"Maximum number of columns (1024) exceeded", "Eine Tabelle kann höchstens 1024 Spalten haben."},
    {"Maximum number of tables (256) exceeded",
     "Eine Abfrage kann höchstens 256 Tabellen verknüpfen (jede Unterabfrage zählt für sich)."},
    {"Maximum number of secondary indexes (30) exceeded",
     "Eine Tabelle kann höchstens 30 Indizes neben dem Primärindex haben."},
    {"Length argument must be greater than 0 and less than or equal to 512",
     "Die Länge muss größer als 0 und höchstens 512 sein."},
    {"Scale argument must be an integer less than or equal to 4 but greater than or equal to 0",
     "Die Zahl der Nachkommastellen muss eine ganze Zahl von 0 bis 4 sein."},
    // The server's stop ends the requests it finds waiting.
    {"The database server is stopping", "Der Datenbankserver wird beendet."},
    // A transaction's end whose answer was lost (with 11276).
    {"the outcome of the transaction is unknown",
     "Ob die Änderung gespeichert wurde, ist nicht sicher. Bitte prüfen Sie den Eintrag, sobald die Verbindung "
     "wieder besteht."},
};

// The expected thing of a message ("column name", "NULL or NOT", "Boolean
// expression"), in German.
QString EngineMessagesExpected(const QString& expected)
{
    // Returns a pointer into the constant table, which lives as long as the program, or null when
    // the phrase is not listed. Both uses below depend on the null to choose another way of
    // showing the phrase.
    const auto term = [](const QString& english) -> const EngineMessagesTerm* {
        for (const EngineMessagesTerm& t : kEngineMessagesTerms)
            if (english == QLatin1String(t.english))
                return &t;
        return nullptr;
    };
    // A phrase that is a term as it stands takes the form with the article: "column name" gives
    // "ein Spaltenname". This also keeps "numeric expression" from being tried as a list of value
    // types.
    if (const EngineMessagesTerm* t = term(expected))
        return QString::fromUtf8(t->one);
    // A list of value types: "NULL, String, Integer, or Float expression".
    static const QRegularExpression typed("^([A-Za-z]+(?:(?:, or |, | or )[A-Za-z]+)*) expression$");
    const QRegularExpressionMatch types = typed.match(expected);
    if (types.hasMatch()) {
        // An empty result means that some word before "expression" was not a type name. The text
        // then goes on to the general splitting instead of being returned half translated.
        const QString shown = EngineMessagesTypeList(types.captured(1));
        if (!shown.isEmpty())
            return shown;
    }
    // As in EngineMessagesTypeList, ", or " has to be tried before ", ". " and/or " needs its own
    // entry because " or " does not occur in it: a slash stands before the "or".
    static const QRegularExpression separator(", or |, | or | and/or ");
    const QStringList parts = expected.split(separator, Qt::SkipEmptyParts);
    QStringList shown;
    for (const QString& part : parts) {
        const EngineMessagesTerm* t = term(part);
        // Articles are dropped as soon as there are several parts: "column name or expression"
        // gives "Spaltenname oder Ausdruck". Parts without a term are quoted, so "NULL or NOT"
        // gives "„NULL“ oder „NOT“".
        shown << (t ? QString::fromUtf8(parts.size() == 1 ? t->one : t->listed) : EngineMessagesQuoted(part));
    }
    if (shown.size() < 2)
        return shown.value(0);
    const QString last = shown.takeLast();
    // The separators are gone after splitting, so the original phrase is asked which conjunction
    // it had. One " and/or " anywhere in it decides for the whole list.
    return shown.join(", ") + (expected.contains(" and/or ") ? " und/oder " : " oder ") + last;
}

// The engine's message without what was read ("in SELECT SQL statement",
// "in filter expression"): the German sentence says that already.
QString EngineMessagesBare(const std::string& message)
{
    // Trimmed first, because the expression below is tied to the end of the text and a trailing
    // blank or line break would keep it from matching.
    QString text = QString::fromStdString(message).trimmed();
    static const QRegularExpression context(
        " in (?:[A-Z][A-Z ]* )?(?:SQL statement|filter expression|import data)(?: at line \\d+, column \\d+)?$");
    text.remove(context);
    return text;
}

// The engine's own message behind an SQL, filter or import error as one
// German sentence; empty without one.
QString EngineMessagesDetail(const std::string& message)
{
    // Tries the patterns one after the other and then the table of whole sentences. What matches
    // none of them is quoted in English, so a message is not dropped for want of a translation.
    // Every branch returns a sentence with its full stop, which EngineMessagesWithDetail depends
    // on.
    const QString text = EngineMessagesBare(message);
    if (text.isEmpty())
        return {};
    // The patterns are tied to both ends of the text and built once, on the first call. A new one
    // has to describe the message as EngineMessagesBare leaves it, without the trailing part that
    // says where it was found.
    static const QRegularExpression expectedFound("^Expected (.+) but instead found (.*)$");
    static const QRegularExpression missing("^Missing (.+)$");
    static const QRegularExpression invalid("^Invalid expression (.*) found$");
    static const QRegularExpression transaction("^(Transaction already|No transaction) in progress for (.*) database$");
    // Takes the expression and the type whose range was left: "Integer overflow in Menge * 1000:
    // result out of the SMALLINT range" gives "Menge * 1000" and "SMALLINT". The first word is
    // matched but not shown.
    static const QRegularExpression overflow("^\\w+ overflow in (.+): result out of the ([A-Z]+) range$");
    // Sentences of the SQL checks that name what they are about.
    static const QRegularExpression nonNull("^At least one of the (.+) expression arguments must be a non-NULL value$");
    static const QRegularExpression duplicateTable("^Duplicate table or table correlation name (.+)$");
    static const QRegularExpression duplicateColumn("^Duplicate (.+) column not allowed$");
    static const QRegularExpression correlation("^Invalid use of column correlation name (.+)$");
    static const QRegularExpression joinTable("^JOIN clause expression for table (.+) is invalid$");
    static const QRegularExpression joinName("^Table correlation name (.+) in JOIN clause expression is invalid$");
    static const QRegularExpression joinTwice(
        "^Table correlation name (.+) is the target of multiple join conditions in the WHERE or JOIN clause$");
    static const QRegularExpression wide("^Maximum field size \\(512\\) exceeded for column expression (.+)$");
    // An export's file that someone else put in place as a link.
    static const QRegularExpression linked("^The file (.+) is a link or not a regular file and is not written through$");
    // An export's or import's file on a server, and an export over the
    // engine's own files.
    static const QRegularExpression outside("^The file (.+) must be in the database's own folder$");
    static const QRegularExpression ownFile("^The file (.+) is one of the database's own files$");
    QRegularExpressionMatch m = expectedFound.match(text);
    if ((m = linked.match(text)).hasMatch())
        return "Die Datei " + EngineMessagesQuoted(m.captured(1)) +
               " ist eine Verknüpfung oder keine gewöhnliche Datei; durch sie wird nichts geschrieben.";
    if ((m = outside.match(text)).hasMatch())
        return "Die Datei " + EngineMessagesQuoted(m.captured(1)) +
               " liegt nicht im Ordner der Datenbank: Auf dem Datenbankserver wird nur ein Dateiname ohne Ordner "
               "angenommen, die Datei liegt dann im Ordner der Datenbank.";
    if ((m = ownFile.match(text)).hasMatch())
        return "Die Datei " + EngineMessagesQuoted(m.captured(1)) +
               " ist eine Datei der Datenbank selbst und wird nicht überschrieben.";
    m = expectedFound.match(text);
    // For example "Expected column name but instead found WHERE" becomes "Erwartet wurde ein
    // Spaltenname, gefunden wurde „WHERE“." What was expected is translated; what was found is the
    // user's own text and is quoted unchanged.
    if (m.hasMatch())
        return "Erwartet wurde " + EngineMessagesExpected(m.captured(1)) + ", gefunden wurde " +
               EngineMessagesQuoted(m.captured(2)) + ".";
    if ((m = missing.match(text)).hasMatch())
        return "Es fehlt " + EngineMessagesExpected(m.captured(1)) + ".";
    if ((m = overflow.match(text)).hasMatch())
        return "Das Ergebnis von " + EngineMessagesQuoted(m.captured(1)) + " liegt außerhalb des Wertebereichs von " +
               m.captured(2) + ".";
    if ((m = nonNull.match(text)).hasMatch())
        return "Mindestens ein Wert in " + EngineMessagesQuoted(m.captured(1)) + " darf nicht NULL sein.";
    if ((m = duplicateTable.match(text)).hasMatch())
        return "Der Name " + EngineMessagesQuoted(m.captured(1)) + " steht für zwei Tabellen der Abfrage.";
    if ((m = duplicateColumn.match(text)).hasMatch())
        return "Die Spalte " + EngineMessagesQuoted(m.captured(1)) + " gibt es schon.";
    if ((m = correlation.match(text)).hasMatch())
        return "Spalten mit „*“ können keinen eigenen Namen (" + EngineMessagesQuoted(m.captured(1)) + ") erhalten.";
    if ((m = joinTable.match(text)).hasMatch())
        return "Die JOIN-Bedingung der Tabelle " + EngineMessagesQuoted(m.captured(1)) + " ist ungültig.";
    if ((m = joinName.match(text)).hasMatch())
        return "Die Tabelle " + EngineMessagesQuoted(m.captured(1)) + " darf in dieser JOIN-Bedingung nicht stehen.";
    if ((m = joinTwice.match(text)).hasMatch())
        return "Die Tabelle " + EngineMessagesQuoted(m.captured(1)) +
               " ist Ziel mehrerer Verknüpfungen in WHERE oder JOIN.";
    if ((m = wide.match(text)).hasMatch())
        return "Der Wert der Spalte " + EngineMessagesQuoted(m.captured(1)) + " ist länger als 512 Bytes.";
    // Matched against a copy with every run of white space reduced to one blank. The dot of the
    // expression does not match a line break, so an expression typed over several lines would
    // otherwise fall through to the untranslated form; it also keeps the quoted text on one line.
    if ((m = invalid.match(text.simplified())).hasMatch())
        return "Ungültiger Ausdruck " + EngineMessagesQuoted(m.captured(1)) + ".";
    // Case 11950 of EngineMessagesCodeText recognises the "No transaction" sentence by its German
    // beginning "Für die Datenbank " and its ending " läuft keine Transaktion.". Changing that
    // wording here without changing it there would lose the explanation that changes outside a
    // transaction are stored at once.
    if ((m = transaction.match(text)).hasMatch())
        return (m.captured(1).startsWith("No") ? "Für die Datenbank " + EngineMessagesQuoted(m.captured(2)) +
                                                     " läuft keine Transaktion."
                                               : "Für die Datenbank " + EngineMessagesQuoted(m.captured(2)) +
                                                     " läuft bereits eine Transaktion.");
    // Compared whole and with regard to case after the patterns. The English side must therefore
    // repeat the engine's message letter for letter, odd wording included, or the entry has no
    // effect.
    for (const auto& [english, german] : kEngineMessagesSentences)
        if (text == QLatin1String(english))
            return QString::fromUtf8(german);
    // A message without a German text of its own: shown as the engine wrote it.
    return "Die Datenbank meldet: " + EngineMessagesQuoted(text) + ".";
}

// The names of an engine error as its text shows them.
// The table's words of the names (empty: a table not named).
void EngineMessagesSetTable(EngineMessagesNames& n, const QString& table)
{
    // The four strings belong together and are set in one place, so that no sentence names a table
    // which another form calls unnamed. EngineErrorText calls this a second time with an empty
    // name to take the table out of names already filled.
    n.table = table.isEmpty() ? QString() : EngineMessagesQuoted(table);
    n.ofTable = table.isEmpty() ? QString("einer Tabelle") : "der Tabelle " + n.table;
    n.theTable = table.isEmpty() ? QString("Eine Tabelle") : "Die Tabelle " + n.table;
    n.toTable = table.isEmpty() ? QString("eine Tabelle") : "die Tabelle " + n.table;
}

// Collects everything the sentences may need before the code is looked at, so a text can use any
// field without asking the error again. Missing values become empty strings or the unnamed table
// forms, not placeholders.
EngineMessagesNames EngineMessagesNamesOf(const EQUELDAEngineError& e)
{
    const auto named = [](const std::string& name) {
        return name.empty() ? QString() : " " + EngineMessagesQuoted(QString::fromStdString(name));
    };
    EngineMessagesNames n;
    // The name without folder and known ending, and empty for a table whose name is just a number.
    // `file` below starts from the same stored name but keeps the ending.
    EngineMessagesSetTable(n, EngineErrorTableName(e));
    n.field = named(e.ErrorFieldName());
    n.index = named(e.ErrorIndexName());
    // A local database is named by its folder's name, as the user chose it.
    QString database = QString::fromStdString(e.ErrorDatabaseName());
    // Backslashes are turned into slashes first, because otherwise QFileInfo would not split a
    // Windows path on other systems: "C:\Daten\Buch" is shown as „Buch“. A name without any
    // separator is taken as it is.
    if (database.contains('/') || database.contains('\\'))
        database = QFileInfo(QString(database).replace('\\', '/')).fileName();
    n.database = database.isEmpty() ? QString() : " " + EngineMessagesQuoted(database);
    n.server = named(e.ErrorRemoteName());
    n.user = named(e.ErrorUserName());
    n.procedure = named(e.ErrorProcedureName());
    n.event = named(e.ErrorEventName());
    if (e.ErrorLine() > 0 || e.ErrorColumn() > 0)
        n.place = " in Zeile " + QString::number(e.ErrorLine()) + ", Spalte " + QString::number(e.ErrorColumn());
    // The translated sentence and, next to it, the raw text. Both are needed, because some codes
    // put a folder or a figure where others have a sentence.
    n.detail = EngineMessagesDetail(e.ErrorMessage());
    n.message = QString::fromStdString(e.ErrorMessage());
    n.file = EngineMessagesQuoted(QFileInfo(QString::fromStdString(e.ErrorTableName()).replace('\\', '/')).fileName());
    return n;
}

// A code without a German text of its own: a general sentence with the
// table, the number, and the engine's message where it gave one.
QString EngineMessagesUnknownText(int code, const EngineMessagesNames& n)
{
    // The number stays visible so that an error without its own text can still be identified from
    // what the user reports.
    QString text = n.table.isEmpty()
                       ? "Es ist ein unbekannter Datenbankfehler aufgetreten (Fehler " + QString::number(code) + ")."
                       : "Bei der Arbeit mit der Tabelle " + n.table +
                             " ist ein unbekannter Datenbankfehler aufgetreten (Fehler " + QString::number(code) + ").";
    if (!n.detail.isEmpty())
        text += " " + n.detail;
    return text;
}

// A token of an SQL text as typed: a word in upper case, a quoted text or
// name, a number or one character, at its line and column (from 1, lines
// ending at CR, LF or CR LF, as the engine counts them).
struct EngineMessagesSqlToken {
    // Quoted texts and names keep their marks, so 'from' typed as a text becomes "'FROM'" and does
    // not equal the keyword FROM. The keyword tests in EngineMessagesSqlReasonOf depend on this.
    QString upper;
    int line = 0;
    int column = 0;
};

// Splits the text roughly, without judging whether it is valid SQL: its purpose is to find the
// words around the engine's stopping point. Blanks and comments produce no token but still move
// the position, so line and column stay comparable with those of the error. Every pass of the loop
// moves `i` forward, so unfinished input ends too.
std::vector<EngineMessagesSqlToken> EngineMessagesSqlTokens(const QString& sql)
{
    std::vector<EngineMessagesSqlToken> tokens;
    int line = 1;
    qsizetype lineStart = 0;
    const qsizetype size = sql.size();
    // Gives a null character past the end, which equals none of the characters looked for. The
    // tests of the next character thus need no bounds check of their own.
    const auto at = [&](qsizetype i) { return i < size ? sql[i] : QChar(); };
    // `next` is the index of the first character of the new line; columns are counted from it. It
    // has to be called after the index has moved past the whole line end.
    const auto newLine = [&](qsizetype next) {
        ++line;
        lineStart = next;
    };
    const auto isWordStart = [](QChar c) { return c.isLetter() || c == '_' || c.unicode() >= 128; };
    const auto isWordPart = [&](QChar c) { return isWordStart(c) || c.isDigit() || c == '!' || c == '$' || c == '@'; };
    qsizetype i = 0;
    while (i < size) {
        const QChar c = sql[i];
        if (c == '\r' || c == '\n') {
            // CR LF is taken in one step and counts as one line. Counting it as two would shift
            // every later token down and away from the engine's position.
            i += c == '\r' && at(i + 1) == '\n' ? 2 : 1;
            newLine(i);
        } else if (c.isSpace()) {
            ++i;
        } else if (c == '-' && at(i + 1) == '-') {
            // Stops in front of the line end instead of consuming it, so that the branch above
            // counts the line.
            while (i < size && sql[i] != '\r' && sql[i] != '\n')
                ++i;
        } else if (c == '/' && at(i + 1) == '*') {
            i += 2;
            while (i < size && !(sql[i] == '*' && at(i + 1) == '/')) {
                const QChar d = sql[i++];
                // Inside a comment the characters are taken one by one, so a CR that is followed
                // by LF is passed over and the LF does the counting. A CR alone counts at once.
                if (d == '\n' || (d == '\r' && at(i) != '\n'))
                    newLine(i);
            }
            i += 2;
        } else {
            // The position is taken before the index moves, so it is that of the token's first
            // character. At the start of a line the difference is 0 and the column 1.
            EngineMessagesSqlToken token{{}, line, static_cast<int>(i - lineStart) + 1};
            const qsizetype start = i;
            if (isWordStart(c)) {
                while (i < size && isWordPart(sql[i]))
                    ++i;
            } else if (c == '\'' || c == '"' || c == '[') {
                // Up to the closing character (a doubled quote is one of
                // the text) or the line's end.
                const QChar close = c == '[' ? QChar(']') : c;
                ++i;
                while (i < size && sql[i] != '\r' && sql[i] != '\n') {
                    const bool closing = sql[i] == close;
                    // Only quotes can be doubled to stand for themselves; a "]" ends a bracketed
                    // name at once. In 'a''b' the two quotes in the middle are skipped together
                    // and the last one closes, so the whole is one token and not two.
                    const bool doubled = closing && close != ']' && at(i + 1) == close;
                    i += doubled ? 2 : 1;
                    if (closing && !doubled)
                        break;
                }
            } else if (c.isDigit()) {
                while (i < size && (sql[i].isDigit() || sql[i] == '.'))
                    ++i;
            } else {
                // Any other character is a token by itself, so "<=" makes two. That matters to
                // code that counts tokens back from a position, as the checks for a missing
                // condition do.
                ++i;
            }
            // Upper case is applied after the position has been stored. This matters because the
            // change can alter the length of the text, as with "ß", and columns must refer to what
            // was typed.
            token.upper = sql.mid(start, i - start).toUpper();
            tokens.push_back(token);
        }
    }
    return tokens;
}

// What a typed SQL text shows better than the engine's message: a WHERE,
// HAVING or ON without its condition (the engine reads a following ORDER
// as the condition's column and stops at BY), a SELECT without its columns
// (the engine reads FROM as a column and misses FROM). The German sentence
// and its place, or an empty sentence.
struct EngineMessagesSqlReason {
    // Empty means that nothing better than the engine's message was found; line and column are
    // then 0 and not to be used.
    QString sentence;
    int line = 0;
    int column = 0;
};

// Starts from where the engine stopped and looks at the few tokens before it. Each finding needs
// both a fitting engine message and a fitting run of words, so that an error with another cause
// keeps the engine's explanation.
EngineMessagesSqlReason EngineMessagesSqlReasonOf(const EQUELDAEngineError& e, const QString& sql)
{
    const QString message = EngineMessagesBare(e.ErrorMessage());
    const std::vector<EngineMessagesSqlToken> tokens = EngineMessagesSqlTokens(sql);
    // The token the engine stopped at (the end of the text: tokens.size()).
    const auto found = std::find_if(tokens.begin(), tokens.end(), [&](const EngineMessagesSqlToken& t) {
        // The tokens are in the order of the text, so the first one at or after the reported
        // position is the one sought. A position inside a token selects the token after it.
        return t.line > e.ErrorLine() || (t.line == e.ErrorLine() && t.column >= e.ErrorColumn());
    });
    const auto stop = static_cast<std::size_t>(found - tokens.begin());
    const auto word = [&](std::size_t i) { return i < tokens.size() ? tokens[i].upper : QString(); };
    // Needs an index of an existing token. The case of a condition missing at the end of the text
    // has none to point at, so it takes the position from the error itself.
    const auto place = [&](std::size_t i, const QString& sentence) {
        return EngineMessagesSqlReason{sentence, tokens[i].line, tokens[i].column};
    };
    static const QStringList conditions{"WHERE", "HAVING", "ON"};
    // Words that are taken to begin the next part of a statement. Standing where a condition
    // should be, one of them shows that the condition was left out and that the engine read the
    // clause word as a column.
    static const QStringList clauses{"WHERE", "GROUP", "HAVING", "ORDER", "UNION", "INTERSECT", "EXCEPT", "TOP",
                                     "LOCALE", "ENCRYPTED", "NOJOINOPTIMIZE", "JOINOPTIMIZECOSTS", "NOWHEREJOINS",
                                     "COMMIT", "JOIN", "INNER", "LEFT", "RIGHT", "FROM", "SELECT"};
    const auto noCondition = [&](const QString& keyword) {
        return "Nach " + EngineMessagesQuoted(keyword) + " fehlt die Bedingung.";
    };
    // SELECT FROM t: the columns are missing.
    if (message == "Missing FROM" || message.startsWith("Expected FROM but instead found ")) {
        // Walks back to the nearest SELECT before the stop, the one whose columns were being read;
        // with sub-selects an outer one would be the wrong one. The test decrements the unsigned
        // index after comparing it, so index 0 is visited and the loop ends without wrapping
        // round.
        for (std::size_t i = stop; i-- > 0;) {
            if (word(i) != "SELECT")
                continue;
            std::size_t next = i + 1;
            while (word(next) == "ALL" || word(next) == "DISTINCT")
                ++next;
            if (next < stop && word(next) == "FROM")
                return place(next, "Nach " + EngineMessagesQuoted(word(i)) +
                                       " fehlen die Spalten, die die Abfrage zeigen soll.");
            break;
        }
    }
    // WHERE ORDER BY: the clause word was read as the condition.
    if (stop >= 2 && conditions.contains(word(stop - 2)) && clauses.contains(word(stop - 1)) &&
        (message.startsWith("Expected ") || message.startsWith("Missing ")))
        return place(stop - 1, noCondition(word(stop - 2)));
    // WHERE at the end or before a ")": no expression at all.
    if (stop >= 1 && conditions.contains(word(stop - 1)) &&
        (message == "Missing expression" || message.startsWith("Expected expression but instead found ")))
        return {noCondition(word(stop - 1)), e.ErrorLine(), e.ErrorColumn()};
    // The caller takes the empty sentence as a request for the ordinary text of the error.
    return {};
}

} // namespace

// Improves just one kind of error, the engine's code 11949 for SQL statements, by reading the
// statement the user typed. Any other exception, and any statement in which nothing telling is
// found, goes through UserErrorText unchanged, so it can be called for whatever a query throws.
QString SqlErrorText(const std::exception& e, const QString& sql)
{
    const auto* engine = dynamic_cast<const EQUELDAEngineError*>(&e);
    if (!engine || engine->ErrorCode() != 11949)
        return UserErrorText(e);
    const EngineMessagesSqlReason reason = EngineMessagesSqlReasonOf(*engine, sql);
    if (reason.sentence.isEmpty())
        return UserErrorText(e);
    // The names are filled as usual and then place and detail are replaced together, since the new
    // sentence refers to its own position. The result reads "Fehler im SQL-Befehl in Zeile 1,
    // Spalte 8: Nach „SELECT“ fehlen die Spalten, ...".
    EngineMessagesNames names = EngineMessagesNamesOf(*engine);
    names.place = " in Zeile " + QString::number(reason.line) + ", Spalte " + QString::number(reason.column);
    names.detail = reason.sentence;
    return EngineMessagesCodeText(engine->ErrorCode(), names);
}

bool EngineDamageError(int code)
{
    // The codes whose texts above speak of a damaged header, record, memo or index, of files that
    // cannot be read, or of files that are no table files. Code 12035, tables of an older version
    // that need repair, is not among them, nor is 15002 for data that cannot be unpacked.
    return code == 8961 || code == 8962 || code == 8963 || code == 8965 || code == 9217 || code == 12036;
}

// Takes off the folder, then one working suffix, then one extension, in that order:
// "Adressen.dat-swp" becomes "Adressen.dat" and then "Adressen". An empty result means that there
// is no name worth showing, and the texts then speak of "einer Tabelle".
QString EngineErrorTableName(const EQUELDAEngineError& e)
{
    const QString stored = QString::fromStdString(e.ErrorTableName());
    if (stored.isEmpty())
        return {};
    QString name = QFileInfo(stored).fileName();
    // A file the engine makes beside a table's file while it works on it
    // ("Adressen.dat-swp") belongs to that table.
    for (const char* suffix : {"-swp", "-old", "-new", "-rst", "-ren", "-del"})
        if (name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) {
            // Each suffix and each extension listed has exactly four characters. An entry of
            // another length would need its own count here.
            name.chop(4);
            break;
        }
    for (const char* extension : {".dat", ".idx", ".blb", ".dbk", ".ibk", ".bbk", ".tmd", ".tmx", ".tmb", ".jnl"})
        if (name.endsWith(QLatin1String(extension), Qt::CaseInsensitive)) {
            name.chop(4);
            break;
        }
    // A file called just ".dat" would lose its whole name; the stored name is then used as it is,
    // with its folder.
    if (name.isEmpty())
        name = stored;
    bool number = false;
    // A name that reads as a whole number, such as "00012", is that of a temporary table and would
    // tell the user nothing, so it is suppressed.
    name.toLongLong(&number);
    return number ? QString() : name;
}

// Builds the text in steps: a sentence for a backup file or for a table, a general one where the
// code has none, and finally the system's own reason. It does not return an empty text, because
// both branches end in a fallback.
QString EngineErrorText(const EQUELDAEngineError& e)
{
    QString text;
    // An engine backup names its file, not a table.
    const QString backup = EngineMessagesBackupName(e);
    if (!backup.isEmpty()) {
        text = EngineMessagesBackupText(e.ErrorCode(), EngineMessagesQuoted(backup));
        if (text.isEmpty()) {
            // Any other code: the file, then what the code says.
            EngineMessagesNames names = EngineMessagesNamesOf(e);
            // Without this the backup would be presented as a table, "der Tabelle „Woche.bkp“",
            // since ".bkp" is not an ending that EngineErrorTableName removes. The other names
            // stay filled.
            EngineMessagesSetTable(names, {});
            QString cause = EngineMessagesCodeText(e.ErrorCode(), names);
            if (cause.isEmpty())
                cause = EngineMessagesUnknownText(e.ErrorCode(), names);
            // For code 11014 this gives "Fehler bei der Sicherungsdatei „Woche.bkp“: Die Dateien
            // einer Tabelle werden von einem anderen Programm benutzt." The cause brings its own
            // full stop.
            text = "Fehler bei der Sicherungsdatei " + EngineMessagesQuoted(backup) + ": " + cause;
        }
    } else {
        const EngineMessagesNames names = EngineMessagesNamesOf(e);
        text = EngineMessagesCodeText(e.ErrorCode(), names);
        if (text.isEmpty())
            text = EngineMessagesUnknownText(e.ErrorCode(), names);
    }
    // What the system reported, unless the code's own text says it already.
    const int os = e.OSErrorCode();
    // "Not found" and "not enough memory" would otherwise be said twice. ENOTDIR belongs to the
    // first because a path that leads through something other than a folder also means that the
    // file is not there. Other pairs of code and system error are shown together.
    const bool said = (e.ErrorCode() == 11010 && (os == ENOENT || os == ENOTDIR)) ||
                      (e.ErrorCode() == 11016 && os == ENOMEM);
    // Zero means that the system reported nothing. The cause is added as a sentence of its own, so
    // the text before it must be finished by now.
    if (os != 0 && !said)
        text += " " + ui::SystemErrorCause(os);
    return text;
}

QString UserErrorText(const std::exception& e)
{
    // The cast on a pointer gives null for any other exception instead of throwing, and those go
    // on to the comparisons below.
    if (const auto* engine = dynamic_cast<const EQUELDAEngineError*>(&e))
        return EngineErrorText(*engine);
    // The components' refusals when the book is no longer open (its server
    // went away and the user closed it).
    const std::string text = e.what();
    // Compared with the complete message, because these refusals are not engine errors and carry
    // no code to go by. If the wording differs, the English text is shown by the last line.
    if (text == "Cannot perform this operation on a closed database")
        return "Das Adressbuch ist nicht mehr geöffnet. Der Vorgang wurde nicht ausgeführt.";
    if (text == "Cannot perform this operation on an inactive session")
        return "Die Verbindung zum Adressbuch besteht nicht mehr. Der Vorgang wurde nicht ausgeführt.";
    // Exceptions from elsewhere are shown with their own message, read as UTF-8, on the assumption
    // that it is already fit for the user.
    return QString::fromUtf8(e.what());
}
