// The text-module table window TfrmTBTabelle, where the user keeps the
// modules of a collection (list, filter, new, copy, edit, delete, mark,
// move, rename, import, export, print), and the area rename dialog
// TfrmBereichRename. Both work only through the process-wide store; the
// window keeps no data of its own but the selected key. In a read-only
// address book no command that changes modules can be started. UI thread
// only.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QTableWidget;
class QToolButton;

class TfrmBereichRename : public QDialog {
    Q_OBJECT
public:
    explicit TfrmBereichRename(QWidget* owner = nullptr);

    // Shows the dialog for `oldName`; true on "Ausführen" with both names
    // trimmed in BezeichnungAlt and BezeichnungNeu.
    bool execute(const QString& oldName);

    QString BezeichnungAlt;
    QString BezeichnungNeu;
    QLabel* lbTitel;
    QComboBox* cbAlt;
    QLineEdit* eNeu;
    QPushButton* btAusfuehren;
    QPushButton* btAbbrechen;

private:
    void UpdateButtons();
};

class TfrmTBTabelle : public QDialog {
    Q_OBJECT
public:
    explicit TfrmTBTabelle(QWidget* owner = nullptr);
    ~TfrmTBTabelle() override;

    // Fills the window and shows it modally; true only for a modal result
    // OK, which none of its controls sets.
    bool execute();

    // Clears the grid, writes the boxes' selection into the store, reads the
    // modules, refills the choices and the status text.
    void TBTableFill();
    void FillChoices();
    // The status text for `count` modules.
    static QString StatusText(int count);

    // The key of the selected row; -1 when none.
    std::int32_t SelectedKey() const;

    QMenuBar* MainMenu;
    QMenu* mnuDatei;
    QMenu* mnuImport;
    QMenu* mnuLoeschen;
    QMenu* mnuBearbeiten;
    QMenu* mnuHilfe;
    QMenu* pmGrid;
    QAction* acTBInsert;
    QAction* acTBEdit;
    QAction* acTBCopy;
    QAction* acTBDelete;
    QAction* acImportDatei;
    QAction* acImportTabelle;
    QAction* acProgramme;
    QAction* acImportMuster;
    QAction* acDownload;
    QAction* acExport;
    QAction* acBereichRename;
    QAction* acVerschieben;
    QAction* acLoeschenAlle;
    QAction* acLoeschenBereich;
    QAction* acLoeschenMarkiert;
    QAction* acDrucken;
    QAction* acBeenden;
    QAction* acHilfe;
    QToolButton* btNeu;
    QToolButton* btBearbeiten;
    QToolButton* btLoeschen;
    QToolButton* btDrucken;
    QToolButton* btKopieren;
    QToolButton* btMarkieren;
    QLabel* lbSammlung;
    QComboBox* cbSammlung;
    QLabel* lbBereich;
    QComboBox* cbBereich;
    QLabel* lbWertung;
    QComboBox* cbWertung;
    QTableWidget* sgTB;
    QLabel* lbStatus;

    // The sample collection beside the program.
    QString MusterFile() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* BuildToolbar();
    void BuildMenus();
    void ApplyReadOnly();
    // Runs a user command: the administrator check and the read-only rule
    // first when `changes`, errors shown as messages.
    void Command(bool changes, const std::function<void()>& run);
    void SelectRowOfCode(const QString& code);
    void SelectRowIndex(int row);
    void AfterSave(bool newCollectionOnly);

    void acTBInsertExecute();
    void acTBCopyExecute();
    void acTBEditExecute();
    void acTBDeleteExecute(bool ask);
    void btMarkierenClick();
    void acImportDateiExecute();
    void acImportMusterExecute();
    void acImportTabelleExecute();
    void acBereichRenameExecute();
    void acVerschiebenExecute();
    void acLoeschenAlleExecute();
    void acLoeschenBereichExecute();
    void acLoeschenMarkiertExecute();
    void acDruckenExecute();
    void acProgrammeExecute();

    std::int32_t selectedKey_ = -1;
    bool ctrlOnDelete_ = false;
    QString importFolder_;
};
