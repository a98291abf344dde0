// The free SQL window TfrmKVDBSQL: statements typed into a memo run on the
// data module's work query Qy; a result with rows shows in the grid, and
// the count label reads the rows affected. ShowSQLWindow opens it on an
// open address book. UI thread only.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace ui {
class DataSetModel;
}

class TfrmKVDBSQL : public QDialog {
    Q_OBJECT
public:
    explicit TfrmKVDBSQL(QWidget* owner = nullptr);

    // Shows the window modally; Qy is closed before and after.
    void Execute();
    // "Ausführen": runs the memo's statements.
    void btAusfuehrenClick();

    QPushButton* btAusfuehren;
    QPlainTextEdit* eSQL;
    QTableView* dbgDaten;
    ui::DataSetModel* dsSQL;
    QLabel* lbAnzahl;
    QPushButton* btSchliessen;
};

// The SQL window, only with an open address book ("Bitte zunächst
// Datenbank öffnen" otherwise).
void ShowSQLWindow();
// The heading of a result column in German: the engine names a column
// without a name of its own "Expression" and an aggregate's column by the
// aggregate's English words ("Count Of AID", "Max Of PLZ", "Count Of Expr",
// with "_1" ... where a name repeats); the window shows "Ausdruck",
// "Anzahl von AID", "Max von PLZ", "Anzahl von Ausdruck". Other names are
// shown as they are.
QString SqlColumnHeading(const QString& engineName);
