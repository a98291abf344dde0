// TfrmKVWPFormularEdit: the form editor in which an administrator designs
// the forms and document templates the program fills (word-processor
// templates, school-report forms and lists, documents, RTF, plain text and
// HTML files). It works on files only. Beside ordinary word processing it
// offers data, form and checkbox fields, the table helpers, text-block
// selection fields, selection texts, subject-note bookmarks, document
// variables and an on-screen frame of the printer's printable area.
// Created per use, run modally by `execute`, released by the caller. UI
// thread only.
#pragma once

#include "platform/ui/wp/Layout.h"

#include <QDialog>
#include <QStringList>

#include <functional>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QToolButton;

namespace wp {
class FormatToolbar;
class RichEdit;
}

// The printer's unprintable margins in centimetres and its name; all 0 and
// empty without a printer.
struct TPrinterMargins {
    double left = 0, right = 0, top = 0, bottom = 0;
    QString name;
};
TPrinterMargins GetPrinterMarginsCm();
// Test seam: while set, answers instead of the printer list.
inline std::function<TPrinterMargins()> PrinterMarginsOverride;

// The two commands that open the editor: the main window's "Textverarbeitung:
// Dokumentvorlagen bearbeiten..." (`owner` null) and the word processor's
// "Vorlagen bearbeiten..." (`owner` the word-processor window). Both check
// the administrator password, let the user pick a template of the template
// folder's "Dokumentvorlagen" and run the editor on it.
void DLGFormularEdit(QWidget* owner, bool checkFolderWritable);

class TfrmKVWPFormularEdit : public QDialog {
    Q_OBJECT
public:
    explicit TfrmKVWPFormularEdit(QWidget* owner = nullptr);
    ~TfrmKVWPFormularEdit() override;

    // Loads `aFile` (unless it is "Neues Formular QVZ"), collects the form
    // field names and runs the window modally. True only when its result is
    // OK (no command sets it).
    bool execute(const QString& aFile, const QString& ATemplateDir);

    // Caption, bars, view, protection and the preview button.
    void WindowRefresh();
    void UpdateStatusBar();
    // The field names beginning with "Text_", "Note_", "Fach_" or "Kurs_".
    void CollectFormFields();
    // Asks to save a modified text: true "go on", false "stop" (also when
    // the chosen save was cancelled or failed).
    bool AskSaveChanges();
    // False when the window must stay open.
    bool FormCloseQuery();

    // File commands.
    void mnuNewClick();
    void mnuOpenClick();
    bool mnuSaveClick();
    bool mnuSaveAsClick();
    void mnuPrintClick();
    void btSpeichernClick();
    void btHilfeClick();
    void mnuInsertFileClick();
    // Insert commands.
    void InsertTextField(const QString& name);
    void mnuFeldClick();
    void mnuFachAnmerkungClick();
    void mnuTextmarkeClick();
    void mnuNeuerAbschnittClick();
    void mnuTextbausteinClick();
    void SaveSelectionAsTextModule(bool formatted);
    void ShowFieldDialog(int which);
    void SetZoom(int how); // 0 100 %, 1 page width, 2 whole page

    // The screen's page decoration: the document variables (through the
    // letters unit), `ZGA` and the printable-area frame.
    void PaintPage(QPainter& p, const QRect& page, int resX, int resY, wp::PaintMode mode, int pageNo);

    QString FTemplateDir;
    QStringList slFormularfelder;
    const wp::Inline* hyperobj = nullptr;
    bool mShowGridlines = false;

    wp::RichEdit* WPRichText1;
    wp::FormatToolbar* toolbar;
    QMenuBar* menuBar;
    QMenu* mnuDatei;
    QMenu* mnuBearbeiten;
    QMenu* mnuEinfuegen;
    QMenu* mnuFormat;
    QMenu* mnuTabellen;
    QMenu* mnuAnsicht;
    QMenu* pmText;
    QMenu* pmBild;
    QAction* mnuGitterlinien;
    QAction* mnuAllesMarkieren;
    QAction* pmAllesMarkieren;
    QAction* pmTabelleneigenschaften;
    QAction* pmZeileKopieren;
    QPushButton* btSpeichern;
    QPushButton* btHilfe;
    QPushButton* btVorschau;
    QToolButton* btZoom100;
    QToolButton* btZoomBreite;
    QToolButton* btZoomSeite;
    QStatusBar* StatusBar;
    QLabel* sbPanel1;
    QLabel* sbPanel2;
    QLabel* sbPanel3;

protected:
    void reject() override;
    void changeEvent(QEvent* e) override;

private:
    bool KeyTyped(int key, Qt::KeyboardModifiers mods, QString& text);
    bool ObjectPressed(const wp::Inline& item, Qt::MouseButton button);
    void HyperlinkTimer();
    void ReplaceCodeAtCursor();
    bool SaveTo(const QString& fileName);
    void BuildMenus();
    void CloseFieldDialogs();
    void FreeFieldDialogs();

    QString openDir_;
    QString saveDir_;
    bool waitShown_ = false;
};
