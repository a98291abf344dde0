// The letterhead editor TfrmWPTextBriefkopf: the user's own letterhead,
// edited in a word-processor page and kept in the settings table as the
// BLOB value "Standardkopf" of category "BRIEFKOPF-WPT" (native format).
// New documents receive it in the header of their first page. Also the
// helpers that read the stored letterhead and put it into a document.
// UI thread only.
#pragma once

#include "platform/ui/dialogs/FileChooser.h"

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QMenu;
class QPushButton;

namespace wp {
class Document;
class FormatToolbar;
struct Inline;
class RichEdit;
class Ruler;
}

// The stored letterhead (empty when there is none or no address book is open).
QString ReadStandardkopf();
// Puts a letterhead (native text) into the header for the first page of the
// document's first section, replacing one that is there. An empty or
// unreadable letterhead changes nothing; answers whether it was inserted.
bool InsertBriefkopf(wp::Document& doc, const QString& kopf);

class TfrmWPTextBriefkopf : public QDialog {
    Q_OBJECT
public:
    explicit TfrmWPTextBriefkopf(QWidget* owner = nullptr);
    ~TfrmWPTextBriefkopf() override;

    // Loads the stored letterhead (or the legacy file "Briefkopf.pmv" of the
    // address book's folder) and runs the editor: true when it was closed
    // through " Speichern" with the letterhead stored. A failed store shows
    // its message and leaves the editor open.
    bool execute();

    QString FKopf;
    QString FKopfFilePMV;

    wp::RichEdit* wpt;
    wp::FormatToolbar* toolbar;
    QLabel* lbTitel;
    QLabel* lbInfo;
    QPushButton* btSpeichern;
    QPushButton* btAbbrechen;
    QPushButton* btTextLoeschen;
    QPushButton* btDateiSpeichern;
    QPushButton* btDateiLaden;
    QPushButton* btFormat;
    QMenu* pmFormat;
    QMenu* pmBild;

    // "Textfeld löschen": the editor holds the single word "Briefkopf".
    void btTextLoeschenClick();
    void btDateiSpeichernClick();
    void btDateiLadenClick();
    // " Speichern": stores the letterhead and closes; false (editor open)
    // when it could not be stored.
    bool Store();

private:
    void BuildFormatMenu();
    // The letterhead file dialogs: title, proposed name, the filter.
    ui::FileChooserOptions FileOptions(const QString& title, const QString& fileName) const;
    void ShowImageMenu();
    QString fileDir_;
};

// Runs the letterhead editor with `owner`; its result.
bool DLGBriefkopf(QWidget* owner);
