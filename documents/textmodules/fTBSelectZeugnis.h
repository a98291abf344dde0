// The editor-side picker TfrmTBSelectZeugnis ("Textbausteine auswählen"): a
// window beside a word-processor window that inserts text modules, recently
// used texts, notes and grade codes at the cursor of that window's editor.
// Four pages: "Textbausteine", "Zuletzt verwendet", "Notizen",
// "Notenfelder". The pin button keeps it open after an insertion. UI thread
// only.
#pragma once

#include "platform/ui/wp/editor/RichEdit.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QToolButton;
class TTBPickerList;

class TfrmTBSelectZeugnis : public QDialog {
    Q_OBJECT
public:
    explicit TfrmTBSelectZeugnis(QWidget* owner = nullptr);
    ~TfrmTBSelectZeugnis() override;

    // The word-processor window the picker belongs to and its editor, into
    // which it inserts (neither owned).
    void SetEditor(QWidget* mainForm, wp::RichEdit* editor);
    QWidget* AMainForm() const { return mainForm_; }
    wp::RichEdit* Editor() const { return editor_; }
    // Called when the picker closes, so the word-processor window forgets it.
    std::function<void()> OnClosed;

    void TBTableFill();
    void UpdateDaten();
    void TBTableNotizenFill();
    void TBTableNotenfelderFill();
    // The ticked codes joined by "+" (their shown texts go into the list of
    // last texts).
    QString GetTBCode();

    // "Übernehmen": the text of the active page into the editor.
    void Uebernehmen();
    // Inserts `text` at the editor's cursor (a formatted text as formatted
    // text); false when nothing was inserted.
    bool InsertText(const QString& text);
    // The thirteen entries of the name menu, worked out now.
    static QStringList NameEntries();
    // Puts the picker at the screen's right edge and the word-processor
    // window beside it, and presses the pin.
    void NebeneinanderAusrichten();

    QTabWidget* pcMain;
    TTBPickerList* list;
    QTableWidget* sgLetzte;
    QLabel* lbNotizen;
    QComboBox* cbKategorie;
    QTableWidget* sgNotizen;
    QTableWidget* sgNoten;
    QPushButton* btNotenEdit;
    QLabel* lbNotenInfo;
    QCheckBox* cbNZ;
    QToolButton* btCloseAfterInsert;
    QList<QPushButton*> btZeichen;
    QToolButton* btNamen;
    QMenu* pmNamen;
    QPushButton* btUebernehmen;
    QToolButton* btMehr;
    QPushButton* btSchliessen;
    QPushButton* btHilfe;

protected:
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void done(int r) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void Closing();
    void Guarded(const std::function<void()>& run);
    QPointer<QWidget> mainForm_;
    QPointer<wp::RichEdit> editor_;
    bool closed_ = false;
};
