// The print selection TfrmPrint: every printed list, directory, label and
// calendar of the address book as a fixed tree of titles, the list filter
// reachable beside it, and the title the user asked to print. Created for
// each use. UI thread only.
#pragma once

#include <QDialog>
#include <QString>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class TfrmPrint : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPrint(QWidget* owner = nullptr);

    // Shows the tree modally; true when it was closed with a title chosen
    // and the report requested (the title is then in FFormular).
    bool execute();

    // The chosen title, empty while a top node is selected.
    QString FFormular;
    // Set when the user asked for the report.
    bool FPreview = false;

    QTreeWidget* tvFormulare;
    QPushButton* btFilter;
    QPushButton* btDrucken;
    QPushButton* btSchliessen;

    // Before the selection moves to `node`: the chosen title, the enabled
    // print button and the shown filter button follow it.
    void tvFormulareChanging(QTreeWidgetItem* node);
    // "Filter" red and bold while the program's filter clause is set.
    void UpdateFilterButton();
    // "&Drucken" and the double click: the report requested, closed with OK.
    void btDruckenClick();
    // "Filter": the filter dialog; on OK its clause filters the address list.
    void btFilterClick();
};
