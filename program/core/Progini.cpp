// Program configuration.
#include "program/core/Progini.h"

#include "program/settings/KVEinstellungen.h"
#include "program/core/KVProg.h"
#include "program/core/KVSystem.h"
#include "platform/ui/system/SettingsStore.h"
#include "platform/ui/files/ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Booleans are stored as "1" and "0"; any non-zero number reads as true.
bool ReadConfigBool(const ui::SettingsStore& store, const QString& section, const QString& name, bool def)
{
    // An empty or non-numeric text fails the conversion and gives `def`, so a value never stored
    // is not mistaken for false.
    bool ok = false;
    const int value = store.ReadString(section, name).trimmed().toInt(&ok);
    return ok ? value != 0 : def;
}

void WriteConfigBool(ui::SettingsStore& store, const QString& section, const QString& name, bool value)
{
    store.WriteString(section, name, value ? "1" : "0");
}

} // namespace

void SaveProgConfig()
{
    TKVProg& p = *KVProg;
    // A portable program writes to its ini alone and leaves the user's key untouched. The data
    // folder is not stored, because LoadProgConfig sets it to "Daten" below the program folder.
    if (p.PPortableVersion) {
        auto ini = ui::SettingsStore::IniFile(p.ProgIniFile());
        ini.WriteString("Datei", "Datenbank", p.FDataBase);
        ini.WriteString("Datei", "DBIndex", p.DBIndex);
        ini.WriteString("Datei", "Backupordner", p.FBackupDir);
        WriteConfigBool(ini, "Programm", "AutoBackup", p.AutoBackup);
        return;
    }
    auto key = ui::SettingsStore::UserKey(p.RegKeyUser);
    key.WriteString("Datei", "DO", p.DataDirCode);
    key.WriteString("Datei", "DatenordnerA", p.FDataDirA);
    key.WriteString("Datei", "Datenbank", p.FDataBase);
    key.WriteString("Datei", "DBIndex", p.DBIndex);
    key.WriteString("Datei", "Backupordner", p.FBackupDir);
    WriteConfigBool(key, "Programm", "AutoBackup", p.AutoBackup);
}

void LoadProgConfig()
{
    // The sources are read in rising rank: the user's key, then the program ini of a portable
    // version, then the folder prescribed by the setup ini. Each later one overwrites what it
    // supplies, so their order must stay.
    TKVProg& p = *KVProg;
    p.PBackupCode = "KVX Adressbuch";
    p.PBackupProgCode = "ADR_";

    {
        const auto key = ui::SettingsStore::UserKey(p.RegKeyUser);
        p.AutoBackup = ReadConfigBool(key, "Programm", "AutoBackup", true);
        p.DataDirCode = key.ReadString("Datei", "DO");
        p.FDataDirA = key.ReadString("Datei", "DatenordnerA");
        p.FDataBase = key.ReadString("Datei", "Datenbank");
        p.DBIndex = key.ReadString("Datei", "DBIndex");
        p.SetBackupDir(key.ReadString("Datei", "Backupordner"));
        p.ReadOnly = false;
    }

    if (p.PPortableVersion) {
        p.DataDirCode = "P";
        p.FDataDir = p.ProgDir() + "Daten/";
        const auto ini = ui::SettingsStore::IniFile(p.ProgIniFile());
        p.FDataBase = ini.ReadString("Datei", "Datenbank");
        p.DBIndex = ini.ReadString("Datei", "DBIndex");
        p.AutoBackup = ReadConfigBool(ini, "Programm", "AutoBackup", true);
        p.SetBackupDir(ini.ReadString("Datei", "Backupordner"));
    }

    // A prescribed folder wins over the stored choice and over the portable "P", because it
    // replaces the code itself before ApplyDataDirCode evaluates it.
    const QString prescribed =
        ui::SettingsStore::IniFile(p.ProgSetupIniFile()).ReadString("SETUP", "DatenordnerVorgabe");
    if (!prescribed.isEmpty()) {
        p.DataDirCode = "A";
        p.FDataDirA = PathWithBackslash(prescribed);
    }

    // Has to follow all changes to DataDirCode and FDataDirA, since the folder in use is derived
    // from them here.
    ApplyDataDirCode();

    const QString proof = GetParentFolder(p.ProgDir()) + "Rechtschreibung/";
    // The spell-checker folder is looked for beside the program folder; if it is missing, the
    // program folder itself is used.
    p.FProofDir = QFileInfo(proof).isDir() ? proof : p.ProgDir();
}

// FDataDir and FADir are derived values: after a change to DataDirCode or FDataDirA this must run
// again. The codes are compared with regard to case, so "s" counts as unknown and keeps the
// folder.
void ApplyDataDirCode()
{
    TKVProg& p = *KVProg;
    const QString code = p.DataDirCode;
    if (code.isEmpty() || code == "S")
        p.FDataDir = PathWithBackslash(p.DefaultDataDir());
    else if (code == "P")
        p.FDataDir = p.ProgDir() + "Daten/";
    else if (code == "E")
        p.FDataDir = PathWithBackslash(GetMyDocumentsDir()) + p.PName + "/";
    else if (code == "A")
        p.FDataDir = PathWithBackslash(p.FDataDirA);

    p.ForceDataDir();
    p.FADir = p.DataDir();
}

bool ExtractDefaultTemplates()
{
    const QString templates = KVProg->TemplateDir();
    ForceFolder(templates);
    // The archive goes into the private temporary folder of this run, never
    // into a shared one where another user could plant or swap the file.
    if (!KVProg->EnsureTMPDir() || templates.isEmpty() || !QFileInfo(templates).isDir())
        return true;
    const QString zipFile = PathWithBackslash(KVProg->TMPDir) + "ADR_Formulare.zip";
    // Errors end here and the result is still true, so a caller cannot tell from it whether the
    // templates arrived.
    try {
        ExtractResourceToFile("ZIP_Formulare", zipFile);
        {
            // The inner block destroys the reader before the archive is deleted; Windows refuses
            // to delete a file that is still held open.
            ui::ZipReader zip(zipFile);
            // Only missing templates are unpacked: a template the user has
            // edited stays as it is.
            if (zip.IsOpen())
                zip.ExtractAll(templates, ui::ZipExisting::Keep);
        }
        QFile::remove(zipFile);
    } catch (...) {
    }
    return true;
}

// KVProg and KVOptions must both exist, as neither is checked. The values belong to the open book,
// so they have to be read again after a change of book; the defaults are an empty text and 0.
void ReadDBProgOptions()
{
    KVProg->PWAdmin = KVOptions->ReadDBString("DATEI", "PWAdmin", QString());
    KVProg->ProgFarbID = KVOptions->ReadDBInteger("PROGRAMM", "Farbmuster", 0);
}
