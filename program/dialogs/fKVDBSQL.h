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
// The headings of a result's columns (`engineNames`, as the engine named
// them) of the statements `sql`: each as SqlColumnHeading gives it, but a
// column of COUNT(*) without a name of its own, which the engine names by
// the table's first column ("Count Of AID"), is headed "Anzahl" (it counts
// rows), with the engine's "_1" ... where that name repeats. The columns
// are matched with the select list of the last statement; where that list
// holds "*" or does not match the columns, no column is taken for one of
// COUNT(*).
QStringList SqlColumnHeadings(const QString& sql, const QStringList& engineNames);
