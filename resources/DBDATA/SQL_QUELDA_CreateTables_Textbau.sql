CREATE TABLE IF NOT EXISTS Textbausteine
(
  "ID" AUTOINC,
  "SammlungID" INTEGER,
  "GruppeID" INTEGER,
  "Nummer" INTEGER,
  "Fachbereich" VARCHAR(100),
  "Name" VARCHAR(150),
  "Text" MEMO,
  "Daten" BLOB,
  "KZ" VARCHAR(40),
  "KEY" VARCHAR(20),
  "Typ" INTEGER,
  "Format" VARCHAR(8),
  "POS" INTEGER,
  "M" BOOLEAN,
  "MI" INTEGER,
  "Wertung" INTEGER,
  "Aktiv" BOOLEAN,
  PRIMARY KEY ("ID") COMPRESS NONE
  DESCRIPTION 'KVX Textbausteine'
  LOCALE CODE 1031
  USER MAJOR VERSION 1
  USER MINOR VERSION 1
);
CREATE UNIQUE INDEX IF NOT EXISTS "ixTB" ON Textbausteine ("SammlungID", "KZ");
CREATE INDEX IF NOT EXISTS "ixTBSammlung" ON Textbausteine ("SammlungID");
CREATE INDEX IF NOT EXISTS "ixTBKZ" ON Textbausteine ("KZ");
CREATE INDEX IF NOT EXISTS "ixTBFachbereich" ON Textbausteine ("Fachbereich");
