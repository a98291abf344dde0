// The address table of the create script ("Adressen", 45 columns, key ID,
// indexes on AID, (PLZ, ID) and (Kategorie, ID)) as the benchmarks seed it:
// the addresses of a book of `count` addresses, a whole row of 42 values
// (every column but AID, Bild and Zusatzdaten), and the same table in
// SQLite with the SQLite of the including benchmark: include its sqlite3.h
// before this header.
#pragma once

#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvxbench {

inline constexpr const char* BenchSurnames[] = {
    "Becker", "Schmidt", "Schneider", "Fischer", "Weber", "Meyer", "Wagner", "Schulz", "Hoffmann", "Koch",
    "Bauer", "Richter", "Klein", "Wolf", "Schröder", "Neumann", "Schwarz", "Zimmermann", "Braun", "Krüger",
    "Hofmann", "Hartmann", "Lange", "Schmitt", "Werner", "Schmitz", "Krause", "Meier", "Lehmann", "Schmid",
    "Schulze", "Maier", "Köhler", "Herrmann", "König", "Walter", "Mayer", "Huber", "Kaiser", "Fuchs"};

struct TBenchAddress {
    std::string id, plz, ort, kategorie;
};

// Address i of a book of `count` addresses (count ≤ 1,000,000): the
// designations "<surname>, Erika <six digits>" are unique and spread over
// the alphabet, one in 40 per surname.
inline TBenchAddress BenchAddressOf(int i, int count)
{
    const int key = static_cast<int>((static_cast<long long>(i) * 7919) % count);
    const int surnames = static_cast<int>(std::size(BenchSurnames));
    char text[96];
    TBenchAddress a;
    std::snprintf(text, sizeof text, "%s, Erika %06d", BenchSurnames[key % surnames], key);
    a.id = text;
    std::snprintf(text, sizeof text, "%05d", 10000 + (i * 37) % 89999);
    a.plz = text;
    std::snprintf(text, sizeof text, "Ort %03d", (i * 13) % 400);
    a.ort = text;
    a.kategorie = i % 5 == 0 ? "Verein" : "Familie";
    return a;
}

// One value of a whole row, of the column's kind.
struct TBenchValue {
    enum TKind { Text, Memo, Integer, SmallInt, Boolean, Date } Kind;
    std::string TextValue;
    int Number = 0;    // Integer, SmallInt, Boolean; a Date's days since 1899-12-30
};

struct TBenchColumn {
    const char* Name;
    TBenchValue::TKind Kind;
};

// The 42 columns a whole row sets, in the create script's order.
inline const std::vector<TBenchColumn>& BenchRowColumns()
{
    using K = TBenchValue;
    static const std::vector<TBenchColumn> columns{
        {"ID", K::Text},          {"Titel", K::Text},        {"Anrede", K::Text},      {"Name1", K::Text},
        {"Name2", K::Text},       {"Name3", K::Text},        {"Geschlecht", K::Text},  {"Geburtstag", K::Date},
        {"Geburtsort", K::Text},  {"Strasse", K::Text},      {"HausNr", K::Text},      {"Ort", K::Text},
        {"Ortsteil", K::Text},    {"PLZ", K::Text},          {"Staat", K::Text},       {"Telefon1", K::Text},
        {"Telefon2", K::Text},    {"Telefon3", K::Text},     {"Fax", K::Text},         {"Email", K::Text},
        {"Internet", K::Text},    {"Bemerkung", K::Memo},    {"Briefanrede", K::Text}, {"Name", K::Text},
        {"Vorname", K::Text},     {"KundenNr", K::Text},     {"Bank", K::Text},        {"KontoInhaber", K::Text},
        {"KontoNr", K::Text},     {"IBAN", K::Text},         {"BIC", K::Text},         {"BLZ", K::Text},
        {"Kategorie", K::Text},   {"Art", K::SmallInt},      {"M0", K::Boolean},       {"M1", K::SmallInt},
        {"M2", K::SmallInt},      {"Zugangdatum", K::Date},  {"Abgangdatum", K::Date}, {"Status", K::Integer},
        {"DatumE", K::Date},      {"DatumB", K::Date}};
    return columns;
}

// "INSERT INTO Adressen (<the 42 columns>) VALUES (<marker per column>)":
// `named` gives ":<column>" markers, else "?".
inline std::string BenchRowInsert(bool named)
{
    std::string columns, markers;
    for (const TBenchColumn& c : BenchRowColumns()) {
        columns += (columns.empty() ? "" : ", ") + std::string(c.Name);
        markers += (markers.empty() ? "" : ", ") + (named ? ":" + std::string(c.Name) : std::string("?"));
    }
    return "INSERT INTO Adressen (" + columns + ") VALUES (" + markers + ")";
}

// The 42 values of a row whose designation, postcode, town and category
// are `a`'s; `n` varies the rest.
inline std::vector<TBenchValue> BenchRowValues(const TBenchAddress& a, int n)
{
    const std::string surname = a.id.substr(0, a.id.find(','));
    const std::string number = std::to_string(n);
    const int day = 25569 + n % 18000; // from 1970 on
    using K = TBenchValue;
    return {{K::Text, a.id},
            {K::Text, n % 7 == 0 ? "Dr." : ""},
            {K::Text, "Frau"},
            {K::Text, "Erika " + surname},
            {K::Text, "Haus " + number},
            {K::Text, ""},
            {K::Text, "w"},
            {K::Date, {}, day},
            {K::Text, a.ort},
            {K::Text, "Hauptstraße"},
            {K::Text, std::to_string(1 + n % 200)},
            {K::Text, a.ort},
            {K::Text, "Mitte"},
            {K::Text, a.plz},
            {K::Text, "D"},
            {K::Text, "030 " + number},
            {K::Text, "0170 " + number},
            {K::Text, ""},
            {K::Text, "030 9" + number},
            {K::Text, "erika" + number + "@example.org"},
            {K::Text, ""},
            {K::Memo, "Bemerkung zu Adresse " + number},
            {K::Text, "Sehr geehrte Frau " + surname + ","},
            {K::Text, surname},
            {K::Text, "Erika"},
            {K::Text, "K" + number},
            {K::Text, "Sparkasse"},
            {K::Text, "Erika " + surname},
            {K::Text, std::to_string(1000000 + n)},
            {K::Text, "DE02120300000000202051"},
            {K::Text, "BYLADEM1001"},
            {K::Text, "12030000"},
            {K::Text, a.kategorie},
            {K::SmallInt, {}, n % 3},
            {K::Boolean, {}, 0},
            {K::SmallInt, {}, 0},
            {K::SmallInt, {}, 0},
            {K::Date, {}, day + 9000},
            {K::Date, {}, 0},
            {K::Integer, {}, 1},
            {K::Date, {}, day + 9100},
            {K::Date, {}, day + 9200}};
}

#ifdef SQLITE_VERSION

inline void BenchSQLiteCheck(int rc, sqlite3* db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// The address table with the columns and indexes of the create script's.
inline void CreateSQLiteAddresses(sqlite3* db)
{
    std::string create = "CREATE TABLE Adressen (AID INTEGER PRIMARY KEY AUTOINCREMENT, ID VARCHAR(150) UNIQUE";
    for (const char* c : {"Titel", "Anrede", "Name1", "Name2", "Name3", "Geschlecht", "Geburtsort", "Strasse",
                          "HausNr", "Ort", "Ortsteil", "PLZ", "Staat", "Telefon1", "Telefon2", "Telefon3", "Fax",
                          "Email", "Internet", "Briefanrede", "Name", "Vorname", "KundenNr", "Bank",
                          "KontoInhaber", "KontoNr", "IBAN", "BIC", "BLZ", "Kategorie"})
        create += std::string(", ") + c + " VARCHAR(150)";
    create += ", Geburtstag DATE, Bemerkung TEXT, Bild BLOB, Zusatzdaten TEXT, Art SMALLINT, M0 BOOLEAN, "
              "M1 SMALLINT, M2 SMALLINT, Zugangdatum DATE, Abgangdatum DATE, Status INTEGER, DatumE DATE, "
              "DatumB DATE);"
              "CREATE INDEX ixOrt ON Adressen (PLZ, ID); CREATE INDEX ixKategorie ON Adressen (Kategorie, ID);";
    BenchSQLiteCheck(sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr), db);
}

// Binds a whole row to a statement made from BenchRowInsert(false); dates
// as "YYYY-MM-DD" texts, a zero date as NULL.
inline void BindSQLiteRow(sqlite3_stmt* statement, const std::vector<TBenchValue>& row)
{
    for (std::size_t c = 0; c < row.size(); ++c) {
        const TBenchValue& v = row[c];
        const int at = static_cast<int>(c) + 1;
        switch (v.Kind) {
        case TBenchValue::Text:
        case TBenchValue::Memo:
            sqlite3_bind_text(statement, at, v.TextValue.c_str(), static_cast<int>(v.TextValue.size()),
                              SQLITE_TRANSIENT);
            break;
        case TBenchValue::Date: {
            if (v.Number == 0) {
                sqlite3_bind_null(statement, at);
                break;
            }
            // Days since 1899-12-30 to a civil date.
            const long z = v.Number - 25569 + 719468;
            const long era = z / 146097;
            const long doe = z - era * 146097;
            const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
            const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
            const long mp = (5 * doy + 2) / 153;
            const long d = doy - (153 * mp + 2) / 5 + 1;
            const long m = mp < 10 ? mp + 3 : mp - 9;
            const long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
            char text[48];
            std::snprintf(text, sizeof text, "%04ld-%02ld-%02ld", y, m, d);
            sqlite3_bind_text(statement, at, text, -1, SQLITE_TRANSIENT);
            break;
        }
        default:
            sqlite3_bind_int(statement, at, v.Number);
        }
    }
}

#endif

} // namespace kvxbench
