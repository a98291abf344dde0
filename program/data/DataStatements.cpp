// Data module: the address-list statement and the schema upgrade batches.
#include "program/data/Data.h"

#include "program/core/KVProg.h"

#include <QStringList>

#include <initializer_list>
#include <utility>

namespace {

// Builds the data module's SQL as text and runs none of it. DataUpgradeBatch turns a label into an
// ordered list of statements, using the two column helpers for its longer batches, and DBRepair
// joins that list and runs it on the work query. The batches build on each other: tables renamed
// in R1a are addressed by their new names in R2V, R4 and R5. DataListStatement reads FilterSQL and
// KVProg->DBIndex afresh on every call, so both must be set before DataSelect asks for the list.
QStringList DataAddColumns(const char* table, std::initializer_list<std::pair<const char*, const char*>> columns,
                           bool quoted)
{
    QStringList out;
    // One statement per column, so a column that exists is skipped without holding up the others.
    // {"AID", "AUTOINC"} with quoted set gives: ALTER TABLE IF EXISTS Adressen ADD IF NOT EXISTS
    // "AID" AUTOINC NOBACKUP;
    for (const auto& [name, type] : columns)
        out << QString("ALTER TABLE IF EXISTS %1 ADD IF NOT EXISTS %2 %3 NOBACKUP;")
                   .arg(table, quoted ? "\"" + QString(name) + "\"" : QString(name), type);
    return out;
}

// Changes the type of columns already there; a missing one is passed over, not created, so a
// column that must exist also needs an entry in DataAddColumns.
QStringList DataRedefineColumns(const char* table, std::initializer_list<std::pair<const char*, const char*>> columns)
{
    QStringList out;
    for (const auto& [name, type] : columns)
        out << QString("ALTER TABLE IF EXISTS %1 REDEFINE COLUMN IF EXISTS %2 %3 NOBACKUP;").arg(table, name, type);
    return out;
}

} // namespace

// The ALTER statements keep no backup copies (".dbk", ".ibk", ".bbk") of
// the tables they change: each is atomic on its own, and the repair that
// runs them would otherwise leave the copies of the indexes it rebuilt in
// the book's folder after every run.
QStringList DataUpgradeBatch(const QString& label)
{
    // The order matters: PID has to become PIDKZ before APID can take the name PID. A second run
    // would rename the new PID away, which is why DBRepair runs this batch only while PID still
    // holds text.
    if (label == "R1")
        return {"DROP INDEX IF EXISTS Dokumente.\"ixAPID\";", "DROP INDEX IF EXISTS Dokumente.\"ixPID\";",
                "ALTER TABLE IF EXISTS Dokumente REDEFINE COLUMN IF EXISTS PID PIDKZ NOBACKUP;",
                "ALTER TABLE IF EXISTS Dokumente REDEFINE COLUMN IF EXISTS APID PID NOBACKUP;"};
    if (label == "R1a")
        return {"RENAME TABLE IF EXISTS Adressgruppen TO PGruppen;",
                "RENAME TABLE IF EXISTS Gruppe_Adresse TO PGruppen_MB;"};
    // Telefon3 and Ortsteil stand in both Adressen lists: an existing column is brought to
    // VARCHAR(150) by the redefinition, a missing one is created at that size by the addition.
    if (label == "R2") {
        QStringList s;
        s << DataRedefineColumns("Adressen", {{"ID", "VARCHAR(150)"}, {"Kategorie", "VARCHAR(60)"},
                                              {"Name1", "VARCHAR(150)"}, {"Name2", "VARCHAR(150)"},
                                              {"Name3", "VARCHAR(150)"}, {"Strasse", "VARCHAR(150)"},
                                              {"Ort", "VARCHAR(150)"}, {"Ortsteil", "VARCHAR(150)"},
                                              {"Telefon1", "VARCHAR(150)"}, {"Telefon2", "VARCHAR(150)"},
                                              {"Telefon3", "VARCHAR(150)"}, {"Fax", "VARCHAR(150)"},
                                              {"EMail", "VARCHAR(150)"}, {"Internet", "VARCHAR(150)"},
                                              {"KundenNr", "VARCHAR(60)"}, {"Briefanrede", "VARCHAR(150)"}});
        s << DataAddColumns("Adressen", {{"AID", "AUTOINC"}, {"Art", "SMALLINT"}, {"Telefon3", "VARCHAR(150)"},
                                         {"IBAN", "VARCHAR(30)"}, {"BIC", "VARCHAR(16)"},
                                         {"KontoInhaber", "VARCHAR(60)"}, {"Ortsteil", "VARCHAR(150)"},
                                         {"Bild", "BLOB"}, {"Zusatzdaten", "MEMO"}, {"Name", "VARCHAR(80)"},
                                         {"Vorname", "VARCHAR(80)"}, {"Geschlecht", "VARCHAR(1)"},
                                         {"Geburtsort", "VARCHAR(150)"}, {"Zugangdatum", "DATE"},
                                         {"Abgangdatum", "DATE"}, {"Status", "INTEGER"}, {"DatumE", "DATE"},
                                         {"DatumB", "DATE"}},
                            true);
        s << DataAddColumns("Dokumente", {{"FPOS", "INTEGER"}, {"Ersteller", "VARCHAR(100)"},
                                          {"Bearbeiter", "VARCHAR(100)"}, {"Bemerkung", "MEMO"}, {"M", "BOOLEAN"},
                                          {"MI", "INTEGER"}, {"DatumE", "DATE"}, {"DatumB", "DATE"},
                                          {"DatumV", "DATE"}, {"Status", "SMALLINT"}},
                            true);
        s << DataRedefineColumns("Dokumente", {{"Bezeichnung", "VARCHAR(150)"}});
        s << DataAddColumns("Einstellungen", {{"POS", "INTEGER"}}, true);
        s << DataAddColumns("Einstellungen", {{"FPOS", "INTEGER"}, {"VD", "DATE"}, {"VT", "TIME"}}, false);
        return s;
    }
    // DBRepair runs this directly after R2 and reports its failure under the label R2 too.
    if (label == "R2V") {
        QStringList s{"ALTER TABLE IF EXISTS Einstellungen USER MAJOR VERSION 3 USER MINOR VERSION 5 NOBACKUP;"};
        for (const char* t : {"Adressen", "Dokumente", "PGruppen", "PGruppen_MB"})
            s << QString("ALTER TABLE IF EXISTS %1 USER MAJOR VERSION 4 USER MINOR VERSION 5 NOBACKUP;").arg(t);
        return s;
    }
    // The old key goes first because a table holds only one primary key. Adding the new one fails
    // if ID has duplicates. PGruppen_MB is not listed, so its key stays untouched.
    if (label == "R4") {
        const char* tables[] = {"Einstellungen", "Adressen", "PGruppen", "PKontakte", "Dokumente", "Textbausteine"};
        QStringList s;
        for (const char* t : tables)
            s << QString("DROP INDEX IF EXISTS %1.PRIMARY;").arg(t);
        for (const char* t : tables)
            s << QString("ALTER TABLE IF EXISTS %1 ADD PRIMARY KEY (\"ID\") COMPRESS NONE NOBACKUP;").arg(t);
        return s;
    }
    if (label == "R5") {
        QStringList s;
        // CREATE INDEX IF NOT EXISTS keeps an index of the same name whatever its fields, so one
        // whose definition must change has to be dropped here first. The three of Dokumente are
        // created again below, the other two are not.
        for (const char* i : {"Textbausteine.ixKZ", "Einstellungen.ixEintrag", "Dokumente.ixDatum", "Dokumente.ixPID",
                              "Dokumente.ixBezeichnung"})
            s << QString("DROP INDEX IF EXISTS %1;").arg(i);
        // Index names repeat between tables, as ixPID does, so only table and name together
        // identify one. ixAID alone is unique and fails on duplicate AID values.
        struct { const char* name; const char* table; const char* fields; bool unique; } creates[] = {
            {"ixName", "Einstellungen", "\"Name\"", false},
            {"ixKategorie", "Einstellungen", "\"Kategorie\"", false},
            {"ixAID", "Adressen", "\"AID\"", true},
            {"ixOrt", "Adressen", "\"PLZ\", \"ID\"", false},
            {"ixKategorie", "Adressen", "\"Kategorie\", \"ID\"", false},
            {"ixPTID", "PGruppen", "\"PTID\"", false},
            {"ixBezeichnung", "PGruppen", "\"Bezeichnung\"", false},
            {"ixPID", "PGruppen_MB", "\"PID\"", false},
            {"ixGID", "PGruppen_MB", "\"GID\"", false},
            {"ixPID", "PKontakte", "\"PID\"", false},
            {"ixDatum", "Dokumente", "\"DatumE\"", false},
            {"ixPID", "Dokumente", "\"PID\"", false},
            {"ixBezeichnung", "Dokumente", "\"Bezeichnung\"", false},
            {"ixTB", "Textbausteine", "\"SammlungID\", \"KZ\"", false},
            {"ixTBSammlung", "Textbausteine", "\"SammlungID\"", false},
            {"ixTBKZ", "Textbausteine", "\"KZ\"", false},
            {"ixTBFachbereich", "Textbausteine", "\"Fachbereich\"", false},
        };
        for (const auto& c : creates)
            s << QString("CREATE %1INDEX IF NOT EXISTS \"%2\" ON \"%3\" (%4);")
                     .arg(c.unique ? "UNIQUE " : "", c.name, c.table, c.fields);
        return s;
    }
    // Unlike the tables renamed in R1a, these are deleted with their contents.
    if (label == "R6")
        return {"DROP TABLE IF EXISTS Gruppen;", "DROP TABLE IF EXISTS Gruppen_Adressen;"};
    // An unknown label, or one in different case such as "r1", yields an empty batch, not an
    // error.
    return {};
}

namespace {

// The ORDER BY part of a sort key (compared exactly).
QString DataOrderBy(const QString& key)
{
    if (key == "Kategorie")
        return " ORDER BY a.Kategorie";
    if (key == "PLZ")
        return " ORDER BY a.PLZ";
    if (key == "Ort")
        return " ORDER BY a.Ort";
    if (key == "Nr")
        return " ORDER BY a.AID";
    if (key == "M")
        return " ORDER BY a.M0 DESC";
    // Also reached with an empty key, which DataSelect leaves behind after a failed statement. The
    // key itself never enters the SQL.
    return " ORDER BY a.ID";
}

} // namespace

QString DataListStatement()
{
    QString sql = "SELECT a.* FROM Adressen a";
    // The filter goes in verbatim before ORDER BY, so it must be a whole clause, keyword included,
    // without an order of its own, and may use the alias a.
    if (!FilterSQL.isEmpty())
        sql += " " + FilterSQL;
    return sql + DataOrderBy(KVProg->DBIndex);
}

