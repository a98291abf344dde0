// The address search TfrmAdressbuch_Suchen: finds one address by its
// designation (case-insensitive prefix) or its number while the user types,
// on the data module's selection query QYAuswahl, and returns the chosen
// designation. ShowAddressSearch is its entry point for the main window and
// the data sheet. UI thread only.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace ui {
class DataSetModel;
}

class TfrmAdressbuch_Suchen : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAdressbuch_Suchen(QWidget* owner = nullptr);
    ~TfrmAdressbuch_Suchen() override;

    // Runs the dialog from an empty search; the chosen designation on OK,
    // else empty.
    QString execute();
    // Lists the addresses for the search field's text.
    void RunAddressSearch();
    // Takes the list's current row as the choice when there is one.
    void ShowSearchSelection();

    QString FAuswahlID;

    QLabel* lbTitel;
    QLabel* lbInfo;
    QLineEdit* edSuchName;
    QTableView* dgBenutzer;
    ui::DataSetModel* dgBenutzerModel;
    QLabel* lbDaten;
    QPushButton* btOK;
    QPushButton* btAbbrechen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormClose();
    bool clearing_ = false;
};

// The search with `owner` (placed 40 pixels below the owner's top and 50
// pixels less tall when the owner is a window); the designation or empty.
QString ShowAddressSearch(QWidget* owner);
