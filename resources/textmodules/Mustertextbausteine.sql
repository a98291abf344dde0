-- The sample text modules a new address book starts with. The file
-- Mustertextbausteine.kvtbs beside it is this script run into an empty
-- exchange database:
--   rm -f Mustertextbausteine.kvtbs && sqlite3 Mustertextbausteine.kvtbs < Mustertextbausteine.sql
-- (the test suite compares the two).
PRAGMA page_size = 1024;
BEGIN;
CREATE TABLE IF NOT EXISTS "Textbausteine" (
"ID" INTEGER PRIMARY KEY
, "M" BOOLEAN
, "SammlungID" INTEGER
, "GruppeID" INTEGER
, "Nummer" INTEGER
, "Fachbereich" VARCHAR(100)
, "Text" TEXT
, "KZ" VARCHAR(40)
, "Format" VARCHAR(8)
, "Wertung" INTEGER
);
INSERT INTO Textbausteine (SammlungID, GruppeID, Nummer, KZ, Text, Format, Fachbereich, Wertung) VALUES
(1, 0, 1, 'sgDH', 'Sehr geehrte Damen und Herren,', '', 'Brief', 0),
(1, 0, 2, 'MfG', 'Mit freundlichen Grüßen', '', 'Brief', 0),
(1, 0, 3, 'Dank', 'vielen Dank für Ihr Schreiben vom', '', 'Brief', 0),
(1, 0, 4, 'Anl', 'Anlagen:', '', 'Brief', 0),
(1, 0, 5, 'Rückruf', 'Für Rückfragen stehe ich Ihnen gern zur Verfügung.', '', 'Brief', 0),
(1, 0, 6, 'Termin', 'Bitte bestätigen Sie den Termin am', '', 'Brief', 0),
(1, 0, 7, 'Heute', 'Stand: <Datum>', '', 'Brief', 0),
(1, 0, 8, 'Vers', '<Schülervorname> wird in die Klasse <SchülerNeueStufe> versetzt.', '', 'Zeugnis', 0),
(1, 0, 9, 'Mitarbeit', '<Er/Sie> arbeitete im Unterricht stets aufmerksam und engagiert mit.', '', 'Zeugnis', 1),
(1, 0, 10, 'Sozial', '<Schülervorname> ist in der Klassengemeinschaft hilfsbereit und beliebt.', '', 'Zeugnis', 1),
(1, 0, 11, 'Fleiß', '<Seine/Ihre> Hausaufgaben erledigte <er/sie> sorgfältig und vollständig.', '', 'Zeugnis', 2),
(1, 0, 12, 'Konf', 'Zeugniskonferenz am <Konferenzdatum>.#Zeugnisausgabe am <DatumZeugnisausgabe>.', '', 'Zeugnis', 0);
COMMIT;
