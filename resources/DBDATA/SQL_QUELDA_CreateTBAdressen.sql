CREATE TABLE IF NOT EXISTS Adressen
(
  "AID" AUTOINC,
  "ID" VARCHAR(150),
  "Titel" VARCHAR(10),
  "Anrede" VARCHAR(40),
  "Name1" VARCHAR(150),
  "Name2" VARCHAR(150),
  "Name3" VARCHAR(150),
  "Geschlecht" VARCHAR(1),
  "Geburtstag" DATE,
  "Geburtsort" VARCHAR(150),
  "Strasse" VARCHAR(150),
  "HausNr" VARCHAR(8),
  "Ort" VARCHAR(150),
  "Ortsteil" VARCHAR(150),
  "PLZ" VARCHAR(8),
  "Staat" VARCHAR(3),
  "Telefon1" VARCHAR(150),
  "Telefon2" VARCHAR(150),
  "Telefon3" VARCHAR(150),
  "Fax" VARCHAR(150),
  "Email" VARCHAR(150),
  "Internet" VARCHAR(150),
  "Bemerkung" MEMO,
  "Bild" BLOB,
  "Zusatzdaten" MEMO,
  "Briefanrede" VARCHAR(150),
  "Name" VARCHAR(80),
  "Vorname" VARCHAR(80),
  "KundenNr" VARCHAR(60),
  "Bank" VARCHAR(28),
  "KontoInhaber" VARCHAR(60),
  "KontoNr" VARCHAR(10),
  "IBAN" VARCHAR(30),
  "BIC" VARCHAR(16),
  "BLZ" VARCHAR(8),
  "Kategorie" VARCHAR(60),
  "Art" SMALLINT,
  "M0" BOOLEAN,
  "M1" SMALLINT,
  "M2" SMALLINT,
  "Zugangdatum" DATE,
  "Abgangdatum" DATE,
  "Status" INTEGER,
  "DatumE" DATE,
  "DatumB" DATE,
  PRIMARY KEY ("ID") COMPRESS NONE
  DESCRIPTION 'KVX Adressbuch - Adressen'
  LOCALE CODE 1031
  USER MAJOR VERSION 4
  USER MINOR VERSION 5
);
CREATE UNIQUE INDEX IF NOT EXISTS "ixAID" ON Adressen ("AID");
CREATE INDEX IF NOT EXISTS "ixOrt" ON Adressen ("PLZ", "ID");
CREATE INDEX IF NOT EXISTS "ixKategorie" ON Adressen ("Kategorie", "ID");

CREATE TABLE IF NOT EXISTS PGruppen
(
  "ID" AUTOINC,
  "PTID" INTEGER,
  "KTID" INTEGER,
  "KZ" VARCHAR(100),
  "Bezeichnung" VARCHAR(255),
  "JJ" INTEGER,
  "JJNR" INTEGER,
  "DatumA" DATE,
  "DatumE" DATE,
  "Bemerkung" MEMO,
  "Bild" MEMO,
  "AnzahlMAX" INTEGER,
  "Status" SMALLINT,
  "M" BOOLEAN,
  PRIMARY KEY ("ID") COMPRESS NONE
  DESCRIPTION 'KVX Adressbuch - Adressgruppen'
  LOCALE CODE 1031
  USER MAJOR VERSION 4
  USER MINOR VERSION 5
);
CREATE INDEX IF NOT EXISTS "ixPTID" ON PGruppen ("PTID");
CREATE INDEX IF NOT EXISTS "ixBezeichnung" ON PGruppen ("Bezeichnung");

CREATE TABLE IF NOT EXISTS PGruppen_MB
(
  "GID" INTEGER,
  "PID" INTEGER,
  DESCRIPTION 'KVX Adressbuch - Gruppenzuordnung'
  LOCALE CODE 1031
  USER MAJOR VERSION 4
  USER MINOR VERSION 5
);
CREATE INDEX IF NOT EXISTS "ixPID" ON PGruppen_MB ("PID");
CREATE INDEX IF NOT EXISTS "ixGID" ON PGruppen_MB ("GID");

CREATE TABLE IF NOT EXISTS PKontakte
(
  "ID" AUTOINC,
  "PID" INTEGER,
  "Kontaktart" VARCHAR(20),
  "Kontaktdaten" VARCHAR(200),
  "FPos" SMALLINT,
  "S" BOOLEAN,
  PRIMARY KEY ("ID") COMPRESS NONE
  DESCRIPTION 'KVX Adressbuch - Kontakte'
  LOCALE CODE 1031
  USER MAJOR VERSION 4
  USER MINOR VERSION 5
);
CREATE INDEX IF NOT EXISTS "ixPID" ON PKontakte ("PID");
