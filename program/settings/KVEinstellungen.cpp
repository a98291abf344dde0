// Settings store.
#include "program/settings/KVEinstellungen.h"

#include "engine/components/Database.h"
#include "engine/components/Session.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Win1252.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/system/FolderFiles.h"
#include "platform/ui/system/WholeFiles.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVProg.h"
#include "program/core/KVSystem.h"
#include "program/data/Data.h"
#include "program/data/KVDB.h"
#include "program/data/KVQuery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Closes the store's query when an operation ends, also by an exception.
struct TKVOptionsCloser {
    TQUELDAQuery& q;
    ~TKVOptionsCloser()
    {
        // An exception leaving a destructor would end the program, so an error from Close is
        // dropped here and one already under way reaches the caller.
        try {
            q.Close();
        } catch (...) {
        }
    }
};

} // namespace

// This one query serves all methods of the store, so a method must be done with its result before
// it calls another one. The reading and writing methods close the query at the start and, through
// TKVOptionsCloser, again on leaving.
TKVOptions::TKVOptions() : qy_(std::make_unique<TQUELDAQuery>()) {}

TKVOptions::~TKVOptions() = default;

// Gives the shared query its session and database, so it has to run before the settings are used,
// and dmData must already have both. The result is true whenever the call returns; errors leave as
// exceptions.
bool TKVOptions::Setup()
{
    qy_->Close();
    qy_->SetSessionName(dmData->Session()->SessionName());
    qy_->SetDatabaseName(dmData->DataBase()->DatabaseName());
    ExecuteSqlResource("SQL_QUELDA_CreateTables_Einstellungen", *qy_);
    return true;
}

template <class SetValue>
void TKVOptions::WriteTyped(const QString& AKategorie, const QString& AName, int typ, const char* column,
                            const char* prefix, SetValue setValue)
{
    // A book that may only be read keeps its settings as they are: what
    // the program remembers in it (sizes, last choices) is not written.
    if (!KVProg->DBOpen || KVProg->ReadOnly)
        return;
    // Category and name together act as the key: -1 leads to an INSERT, any other number to an
    // UPDATE of that row. The lookup uses the same query and has closed it again before the new
    // statement is set. It stands outside the try below, so its errors reach the caller.
    const int id = GetIDFromName(AKategorie, AName);
    TQUELDAQuery& q = *qy_;
    TKVOptionsCloser closer{q};
    q.Close();
    const QString col = column;
    // In an UPDATE the two BLOB forms bind the row number as :ID, while the other columns get it
    // written into the statement.
    const bool byParam = col == "VBLB" || col == "VS, VBLB";
    QString sql;
    // The column name is also the parameter name: "VI" gives "Typ, VI) VALUES (:Kategorie, :Name,
    // :Typ, :VI)". It goes into the SQL as it is, so it must be a fixed name from the code, and
    // setValue must fill the parameter of the same name.
    if (id < 0) {
        if (col == "VS, VBLB")
            sql = "INSERT INTO Einstellungen (Kategorie, Name, Typ, VS, VBLB) VALUES (:Kategorie, :Name, :Typ, :VS, :VBLB)";
        else
            sql = "INSERT INTO Einstellungen (Kategorie, Name, Typ, " + col + ") VALUES (:Kategorie, :Name, :Typ, :" +
                  col + ")";
    } else if (col == "VS, VBLB") {
        sql = "UPDATE Einstellungen SET Kategorie=:Kategorie, Name=:Name, Typ=:Typ, VS=:VS, VBLB=:VBLB WHERE ID=:ID";
    } else if (byParam) {
        sql = "UPDATE Einstellungen SET Kategorie=:Kategorie, Name=:Name, Typ=:Typ, VBLB=:VBLB WHERE ID=:ID";
    } else {
        sql = "UPDATE Einstellungen SET Kategorie=:Kategorie, Name=:Name, Typ=:Typ, " + col + "=:" + col +
              " WHERE ID=" + QString::number(id);
    }
    try {
        KVQuerySetSQL(q, sql);
        KVQueryParam(q, "Kategorie")->SetAsString(AKategorie.toStdString());
        KVQueryParam(q, "Name")->SetAsString(AName.toStdString());
        KVQueryParam(q, "Typ")->SetAsInteger(typ);
        // An INSERT has no :ID, so the parameter may be set only for an existing row.
        if (byParam && id >= 0)
            KVQueryParam(q, "ID")->SetAsInteger(id);
        // Comes after the statement is set, because the parameters belong to it.
        setValue(q);
        q.ExecSQL();
        // A statement that changed no row stored nothing: say so.
        if (KVQueryRowsAffected(q) < 1)
            ui::ShowPlainMessage(QString(prefix) + "Daten konnten nicht gespeichert werden (" + AKategorie + " : " +
                                 AName + ")");
    } catch (const rtl::Exception& e) {
        // A failed write ends in a message and not in an exception, so callers are not told of it.
        ui::ShowPlainMessage(UserErrorText(e));
    }
}

// The number passed on is stored in Typ: 0 text, 1 integer, 2 boolean, 3 float, 4 date and time, 6
// long text, 7 bytes. An update changes only the value column of its own writer, so a text later
// saved as an integer keeps its old VS beside the new VI.
void TKVOptions::WriteDBString(const QString& AKategorie, const QString& AName, const QString& AValue)
{
    WriteTyped(AKategorie, AName, 0, "VS", "S: ",
               [&](TQUELDAQuery& q) { KVQueryParam(q, "VS")->SetAsString(AValue.toStdString()); });
}

void TKVOptions::WriteDBInteger(const QString& AKategorie, const QString& AName, int AValue)
{
    WriteTyped(AKategorie, AName, 1, "VI", "I: ", [&](TQUELDAQuery& q) { KVQueryParam(q, "VI")->SetAsInteger(AValue); });
}

void TKVOptions::WriteDBFloat(const QString& AKategorie, const QString& AName, double AValue)
{
    WriteTyped(AKategorie, AName, 3, "VF", "F: ", [&](TQUELDAQuery& q) { KVQueryParam(q, "VF")->SetAsFloat(AValue); });
}

void TKVOptions::WriteDBBool(const QString& AKategorie, const QString& AName, bool AValue)
{
    WriteTyped(AKategorie, AName, 2, "VB", "B: ", [&](TQUELDAQuery& q) { KVQueryParam(q, "VB")->SetAsBoolean(AValue); });
}

void TKVOptions::WriteDBDateTime(const QString& AKategorie, const QString& AName, rtl::TDateTime AValue)
{
    WriteTyped(AKategorie, AName, 4, "VDT", "DT: ",
               [&](TQUELDAQuery& q) { KVQueryParam(q, "VDT")->SetAsDateTime(AValue); });
}

void TKVOptions::WriteDBTXT(const QString& AKategorie, const QString& AName, const QString& AValue)
{
    WriteTyped(AKategorie, AName, 6, "VTXT", "TXT: ",
               [&](TQUELDAQuery& q) { KVQueryParam(q, "VTXT")->SetAsString(AValue.toStdString()); });
}

void TKVOptions::WriteDBBLB(const QString& AKategorie, const QString& AName, const QString& AValue)
{
    WriteTyped(AKategorie, AName, 7, "VBLB", "BLB: ", [&](TQUELDAQuery& q) {
        // Stored as Windows-1252; ReadDBBLB converts back, so the two must be changed together.
        KVQueryParam(q, "VBLB")->SetAsBlob(rtl::Utf8ToWin1252(AValue.toStdString()));
    });
}

void TKVOptions::WriteDBFileToBLB(const QString& AKategorie, const QString& AName, const QString& AFileName)
{
    WriteTyped(AKategorie, AName, 7, "VS, VBLB", "FILE: ", [&](TQUELDAQuery& q) {
        // VS keeps the file name without its folder. ReadDBBLBToFile takes the name or the
        // extension from it.
        KVQueryParam(q, "VS")->SetAsString(QFileInfo(AFileName).fileName().toStdString());
        auto* blob = KVQueryParam(q, "VBLB");
        // Prepared before the file is looked for, so that a missing file still gives a complete
        // statement: the name is stored and the BLOB stays cleared.
        blob->Clear();
        blob->SetDataType(data::ftBlob);
        if (QFileInfo::exists(AFileName)) {
            const ui::WholeFileRead read = ui::ReadWholeFile(AFileName, ui::WholeFileKind::StoredDocument);
            // This and the next throw happen before ExecSQL, so the bytes stored earlier stay as
            // they are.
            if (!read.refusal.isEmpty())
                throw ui::WholeFileError(read.refusal.toStdString());
            if (!read.Read())
                throw rtl::Exception(("Datei kann nicht gelesen werden: " + AFileName).toStdString());
            // The length is passed along because the file may contain zero bytes.
            blob->SetAsBlob(std::string(read.bytes.constData(), std::size_t(read.bytes.size())));
        }
    });
}

// Common part of the typed readers. The result type is that of getValue; the call with nullptr
// stands inside decltype and is never carried out.
template <class GetValue>
auto TKVOptions::ReadTyped(const QString& AKategorie, const QString& AName, const char* column, GetValue getValue,
                           decltype(getValue(nullptr)) ADefaultValue) -> decltype(getValue(nullptr))
{
    auto result = ADefaultValue;
    // With no open book the default is returned without a query.
    if (!KVProg->DBOpen)
        return result;
    TQUELDAQuery& q = *qy_;
    TKVOptionsCloser closer{q};
    q.Close();
    KVQuerySetSQL(q, QString("SELECT ") + column + " FROM Einstellungen WHERE Kategorie=:Kategorie AND Name=:Name");
    KVQueryParam(q, "Kategorie")->SetAsString(AKategorie.toStdString());
    KVQueryParam(q, "Name")->SetAsString(AName.toStdString());
    // Errors while reading go to the caller, unlike those of WriteTyped.
    q.Open();
    if (!q.IsEmpty()) {
        data::TField* field = q.FieldByName(column);
        // The default applies only when there is no row. With a default of 5, ReadDBInteger gives
        // 5 for a missing setting, but 0 for a row whose VI is null.
        result = field->IsNull() ? decltype(result){} : getValue(field);
    }
    return result;
}

// Each reader looks only at its own column and does not check Typ, so it must be paired with its
// writer: a text saved with WriteDBTXT is found by ReadDBTXT, not here.
QString TKVOptions::ReadDBString(const QString& AKategorie, const QString& AName, const QString& ADefaultValue)
{
    return ReadTyped(AKategorie, AName, "VS",
                     [](data::TField* f) { return QString::fromStdString(f->AsString()); }, ADefaultValue);
}

int TKVOptions::ReadDBInteger(const QString& AKategorie, const QString& AName, int ADefaultValue)
{
    return ReadTyped(AKategorie, AName, "VI", [](data::TField* f) { return int(f->AsInteger()); }, ADefaultValue);
}

double TKVOptions::ReadDBFloat(const QString& AKategorie, const QString& AName, double ADefaultValue)
{
    return ReadTyped(AKategorie, AName, "VF", [](data::TField* f) { return f->AsFloat(); }, ADefaultValue);
}

bool TKVOptions::ReadDBBool(const QString& AKategorie, const QString& AName, bool ADefaultValue)
{
    return ReadTyped(AKategorie, AName, "VB", [](data::TField* f) { return f->AsBoolean(); }, ADefaultValue);
}

rtl::TDateTime TKVOptions::ReadDBDateTime(const QString& AKategorie, const QString& AName,
                                          rtl::TDateTime ADefaultValue)
{
    return ReadTyped(AKategorie, AName, "VDT", [](data::TField* f) { return f->AsDateTime(); }, ADefaultValue);
}

QString TKVOptions::ReadDBTXT(const QString& AKategorie, const QString& AName, const QString& ADefaultValue)
{
    return ReadTyped(AKategorie, AName, "VTXT",
                     [](data::TField* f) { return QString::fromStdString(f->AsString()); }, ADefaultValue);
}

QString TKVOptions::ReadDBBLB(const QString& AKategorie, const QString& AName, const QString& ADefaultValue)
{
    return ReadTyped(AKategorie, AName, "VBLB",
                     [](data::TField* f) { return QString::fromStdString(rtl::Win1252ToUtf8(KVFieldBytes(f))); },
                     ADefaultValue);
}

// Returns the path of the written file. An empty result means that nothing was written, because
// the book is closed, the setting is missing or no usable name came out; a failed write throws.
QString TKVOptions::ReadDBBLBToFile(const QString& AKategorie, const QString& AName, const QString& ADirName,
                                    const QString& AFileName)
{
    if (!KVProg->DBOpen)
        return {};
    TQUELDAQuery& q = *qy_;
    TKVOptionsCloser closer{q};
    q.Close();
    KVQuerySetSQL(q, "SELECT VS, VBLB FROM Einstellungen WHERE Kategorie=:Kategorie AND Name=:Name");
    KVQueryParam(q, "Kategorie")->SetAsString(AKategorie.toStdString());
    KVQueryParam(q, "Name")->SetAsString(AName.toStdString());
    q.Open();
    if (q.IsEmpty())
        return {};
    // Only the name part of the stored VS counts: a stored "../x" or
    // "/etc/x", written by whoever could change the table, never leads out
    // of the folder. The caller's own name may carry a folder.
    QString stored = QString::fromStdString(q.FieldByName("VS")->AsString());
    // On systems where "\" is no separator, QFileInfo would take "C:\a\b.pdf" as a single name.
    stored.replace('\\', '/');
    const QString storedName = QFileInfo(stored).fileName();
    // The extension runs from the last dot and includes it: "a.tar.gz" gives ".gz", a name without
    // a dot gives nothing.
    const int dot = int(storedName.lastIndexOf('.'));
    const QString extension = dot >= 0 ? storedName.mid(dot) : QString();
    QString name;
    if (!AFileName.isEmpty()) {
        QString given = AFileName;
        given.replace('\\', '/');
        const QString givenName = QFileInfo(given).fileName();
        const int givenDot = int(givenName.lastIndexOf('.'));
        // Folder and base name come from the caller, the extension from the stored name:
        // "out/brief.doc" with a stored "alt.pdf" becomes "out/" + "brief" + ".pdf".
        name = given.left(given.size() - givenName.size()) + (givenDot >= 0 ? givenName.left(givenDot) : givenName) +
               extension;
    } else {
        name = storedName;
    }
    // Stops names that stand for a folder, such as a stored "..", or "out/" when the stored name
    // has no extension.
    if (QFileInfo(name).fileName().isEmpty() || name == "." || name == "..")
        return {};
    const QString path = (ADirName.isEmpty() ? QString() : PathWithBackslash(ADirName)) + name;
    // Folders are created only when the caller's name carries one; otherwise ADirName has to exist
    // already.
    if (!AFileName.isEmpty() && name.contains('/'))
        QDir().mkpath(QFileInfo(path).path());
    const std::string bytes = KVFieldBytes(q.FieldByName("VBLB"));
    ui::ReplacingSaveFile out(path);
    // The conditions run from left to right, so commit is not reached after a failed open or a
    // short write.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) ||
        !out.commit())
        throw rtl::Exception(("Datei kann nicht geschrieben werden: " + path).toStdString());
    return path;
}

// Returns -1 when there is no such setting. It expects an open book, which WriteTyped has checked
// before.
int TKVOptions::GetIDFromName(const QString& AKategorie, const QString& AName)
{
    TQUELDAQuery& q = *qy_;
    TKVOptionsCloser closer{q};
    q.Close();
    KVQuerySetSQL(q, "SELECT ID FROM Einstellungen WHERE Kategorie = :Kategorie  AND Name = :Name");
    KVQueryParam(q, "Kategorie")->SetAsString(AKategorie.toStdString());
    KVQueryParam(q, "Name")->SetAsString(AName.toStdString());
    q.Open();
    return q.IsEmpty() ? -1 : int(q.FieldByName("ID")->AsInteger());
}

// Without a row the name itself comes back, so the caller still has a text to show.
QString TKVOptions::GetBezeichnungFromName(const QString& AKategorie, const QString& AName)
{
    TQUELDAQuery& q = *qy_;
    TKVOptionsCloser closer{q};
    q.Close();
    KVQuerySetSQL(q, "SELECT VS FROM Einstellungen WHERE Kategorie = :Kategorie AND Name = :Name");
    KVQueryParam(q, "Kategorie")->SetAsString(AKategorie.toStdString());
    KVQueryParam(q, "Name")->SetAsString(AName.toStdString());
    q.Open();
    return q.IsEmpty() ? AName : QString::fromStdString(q.FieldByName("VS")->AsString());
}

// The reverse search goes by VS, which is not part of the key: several rows may hold the same
// text, and then the first one delivered counts. Without a match the input comes back, so the
// result alone does not tell whether a row was found.
QString TKVOptions::GetNameFromBezeichnung(const QString& AKategorie, const QString& ABezeichnung)
{
    TQUELDAQuery& q = *qy_;
    TKVOptionsCloser closer{q};
    q.Close();
    KVQuerySetSQL(q, "SELECT Name FROM Einstellungen WHERE Kategorie = :Kategorie AND VS = :VS");
    KVQueryParam(q, "Kategorie")->SetAsString(AKategorie.toStdString());
    KVQueryParam(q, "VS")->SetAsString(ABezeichnung.toStdString());
    q.Open();
    return q.IsEmpty() ? ABezeichnung : QString::fromStdString(q.FieldByName("Name")->AsString());
}

int TKVOptions::CountEinstellungenKategorie(const QString& AKategorie)
{
    TQUELDAQuery& q = *qy_;
    TKVOptionsCloser closer{q};
    q.Close();
    // "<ALLE>" is reserved for the whole table and cannot serve as the name of a category here.
    if (AKategorie == "<ALLE>") {
        KVQuerySetSQL(q, "SELECT COUNT (ID) AS Anzahl FROM Einstellungen");
    } else {
        // Both sides are in capitals, so "druck" also counts rows of "Druck".
        // DeleteEinstellungenKategorie passes the category as given.
        KVQuerySetSQL(q, "SELECT COUNT (ID) AS Anzahl FROM Einstellungen WHERE UPPER(Kategorie) =:Kategorie");
        KVQueryParam(q, "Kategorie")->SetAsString(AKategorie.toUpper().toStdString());
    }
    q.Open();
    return q.IsEmpty() ? 0 : int(q.FieldByName("Anzahl")->AsInteger());
}

bool TKVOptions::DeleteEinstellung(const QString& AKategorie, const QString& AName)
{
    TQUELDAQuery& q = *qy_;
    TKVOptionsCloser closer{q};
    q.Close();
    KVQuerySetSQL(q, "DELETE FROM Einstellungen WHERE Kategorie = :Kategorie AND Name = :Name");
    KVQueryParam(q, "Kategorie")->SetAsString(AKategorie.toStdString());
    KVQueryParam(q, "Name")->SetAsString(AName.toStdString());
    q.ExecSQL();
    // Says that the statement ran, not that a row was there to delete.
    return true;
}

int TKVOptions::DeleteEinstellungenKategorie(const QString& AKategorie)
{
    TQUELDAQuery& q = *qy_;
    TKVOptionsCloser closer{q};
    q.Close();
    if (AKategorie == "<ALLE>") {
        // Without a WHERE this empties the table. An empty category does not lead here; it takes
        // the other branch and matches only rows with that category.
        KVQuerySetSQL(q, "DELETE FROM Einstellungen");
    } else {
        KVQuerySetSQL(q, "DELETE FROM Einstellungen WHERE Kategorie = :Kategorie");
        KVQueryParam(q, "Kategorie")->SetAsString(AKategorie.toStdString());
    }
    q.ExecSQL();
    // The result is a fixed 0, not the number of deleted rows.
    return 0;
}
