// The program configuration outside any address book: data folder, the
// address book opened last, sort key, backup folder and automatic backup,
// kept under the user's key (or, portable, in the program ini); a setup ini
// may prescribe the data folder. Also the built-in letter templates and the
// two program values kept in the settings of the open address book.
// UI thread only.
#pragma once

// Writes the configuration from TKVProg.
void SaveProgConfig();
// Reads the configuration into TKVProg and works out (and creates) the data
// folder and the spell-checker folder.
void LoadProgConfig();
// Works out the data folder from TKVProg's DataDirCode ("" or "S" the
// standard folder, "P" the program's "Daten", "E" the documents folder, "A"
// the other folder; any other code keeps the folder) and creates it.
void ApplyDataDirCode();
// Unpacks the built-in templates ("ZIP_Formulare") into the template folder
// through the private temporary folder; templates already there are kept.
// Never fails: returns true.
bool ExtractDefaultTemplates();
// TKVProg's PWAdmin and ProgFarbID from the settings of the open address
// book ("DATEI"/"PWAdmin", "PROGRAMM"/"Farbmuster").
void ReadDBProgOptions();
