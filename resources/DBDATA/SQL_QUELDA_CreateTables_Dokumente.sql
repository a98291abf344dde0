CREATE TABLE IF NOT EXISTS Dokumente
(
  "ID" AUTOINC,
  "GUID" GUID,
  "PID" INTEGER,
  "Kategorie" VARCHAR(100),
  "Typ" VARCHAR(10),
  "Bezeichnung" VARCHAR(150),
  "Daten" BLOB,
  "Bemerkung" MEMO,
  "Ersteller" VARCHAR(100),
  "Bearbeiter" VARCHAR(100),
  "FPOS" INTEGER,
  "M" BOOLEAN,
  "MI" INTEGER,
  "Status" SMALLINT,
  "DatumE" DATE,
  "DatumB" DATE,
  "DatumV" DATE,
  PRIMARY KEY ("ID") COMPRESS NONE
  DESCRIPTION 'KVX Dokumente'
  LOCALE CODE 1031
  ENCRYPTED WITH ''
  USER MAJOR VERSION 1
  USER MINOR VERSION 1
);
CREATE INDEX IF NOT EXISTS "ixDatum" ON Dokumente ("DatumE");
CREATE INDEX IF NOT EXISTS "ixPID" ON Dokumente ("PID");
CREATE INDEX IF NOT EXISTS "ixBezeichnung" ON Dokumente ("Bezeichnung");
