// The print selection tree.
#include "addresses/reports/fPrint.h"

#include "program/core/EngineMessages.h"
#include "addresses/search/fDBFilter.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/widgets/WidgetLook.h"
#include "program/data/Data.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

namespace {

// The titles under each top node, in the order shown.
const struct {
    const char* node;
    // Unused places are null. "Listen" fills all eight, so a ninth title needs a larger array. The
    // text is also the key by which PrintByTitle finds the report, so a renamed entry must be
    // changed there too.
    const char* titles[8];
} kPrintTree[] = {
    {"Verzeichnisse",
     {"Adressbuch nach Namen", "Adressbuch nach Kategorien", "Adressbuch nach Orten", "Adressbuch nach Postleitzahlen",
      "Adressbuch nach Straßen", "Adressgruppen"}},
    {"Listen",
     {"Adressenliste", "Telefonliste", "E-Mail-Liste", "Checkliste", "Anwesenheitsliste", "Organisationsliste",
      "Organisationsliste quer", "Teilnehmerliste Wochentage"}},
    {"Geburtstage", {"Geburtstagskalender nach Monaten", "Geburtstagskalender nach Geburtsjahren"}},
    {"Etiketten", {"Adressetiketten 89x36mm Etikettendrucker", "Adressetiketten 97x42,6mm DIN A4-Bogen"}},
    {"Briefe / Text", {"Textverarbeitung starten"}},
};

} // namespace

TfrmPrint::TfrmPrint(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmPrint");
    tvFormulare = new QTreeWidget(this);
    tvFormulare->setObjectName("tvFormulare");
    tvFormulare->setHeaderHidden(true);
    tvFormulare->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvFormulare->setItemsExpandable(false);   // fully expanded, never collapsed
    tvFormulare->setExpandsOnDoubleClick(false);
    tvFormulare->setRootIsDecorated(false);
    for (const auto& group : kPrintTree) {
        auto* node = new QTreeWidgetItem(tvFormulare, QStringList{group.node});
        // Skips the null places of the shorter groups.
        for (const char* title : group.titles)
            if (title)
                new QTreeWidgetItem(node, QStringList{title});
    }

    btFilter = new QPushButton("Filter", this);
    btFilter->setObjectName("btFilter");
    btFilter->setAutoDefault(false);
    btFilter->setVisible(false);
    btDrucken = new QPushButton("&Drucken", this);
    btDrucken->setObjectName("btDrucken");
    btDrucken->setToolTip("Druckvorschau starten");
    btDrucken->setAutoDefault(false);
    btDrucken->setEnabled(false);
    btSchliessen = new QPushButton("&Schließen", this);
    btSchliessen->setObjectName("btSchliessen");
    // Enter closes the window rather than printing, since the other two buttons have their
    // auto-default switched off.
    btSchliessen->setDefault(true);
    for (QPushButton* b : {btFilter, btDrucken, btSchliessen})
        b->setMinimumWidth(110);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btFilter);
    buttons->addStretch(1);
    buttons->addWidget(btDrucken);
    buttons->addWidget(btSchliessen);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(tvFormulare, 1);
    layout->addLayout(buttons);
    setMinimumHeight(400);
    resize(510, 440);

    connect(tvFormulare, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { tvFormulareChanging(current); });
    // Undoes a collapse that happens in spite of the settings above, so the titles stay in view.
    connect(tvFormulare, &QTreeWidget::itemCollapsed, this, [](QTreeWidgetItem* node) { node->setExpanded(true); });
    connect(tvFormulare, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) { btDruckenClick(); });
    connect(btDrucken, &QPushButton::clicked, this, &TfrmPrint::btDruckenClick);
    connect(btFilter, &QPushButton::clicked, this, &TfrmPrint::btFilterClick);
    connect(btSchliessen, &QPushButton::clicked, this, &QDialog::reject);
}

bool TfrmPrint::execute()
{
    setWindowTitle(" Drucken");
    // Passing no node clears FFormular, disables printing and hides the filter button, so a choice
    // from an earlier run does not count.
    tvFormulareChanging(nullptr);
    // Only btDruckenClick sets this, so it has to be reset before the dialog runs.
    FPreview = false;
    tvFormulare->expandAll();
    UpdateFilterButton();
    ui::CentreOver(this, parentWidget());
    const int result = ui::ExecDialog(*this);
    // The test on FFormular matters because a double click on a top node also accepts the dialog;
    // no title is chosen then and the result is false. The caller thus gets true only with a title
    // to print.
    return result == QDialog::Accepted && !FFormular.isEmpty() && FPreview;
}

void TfrmPrint::tvFormulareChanging(QTreeWidgetItem* node)
{
    const bool first = node && node == tvFormulare->topLevelItem(0);
    // Only an entry without children is a report: "Telefonliste" gives its own text, while the top
    // node "Listen" gives an empty string.
    FFormular = node && !first && node->childCount() == 0 ? node->text(0) : QString();
    btDrucken->setEnabled(!FFormular.isEmpty());
    bool filter = false;
    // "Adressgruppen" offers no filter because PrintAddressGroup does not use FilterSQL. Top nodes
    // have no parent and the entry under "Briefe / Text" is not in the list below, so both hide
    // the button as well.
    if (node && node->parent() && node->text(0) != "Adressgruppen") {
        const QString parent = node->parent()->text(0);
        filter = parent == "Listen" || parent == "Etiketten" || parent == "Geburtstage" || parent == "Verzeichnisse";
    }
    btFilter->setVisible(filter);
    UpdateFilterButton();
}

void TfrmPrint::UpdateFilterButton()
{
    // FilterSQL is shared with the print routines, so bold red lettering means the next filtered
    // report covers only a part of the addresses.
    const bool filtered = !FilterSQL.isEmpty();
    QFont font = btFilter->font();
    font.setBold(filtered);
    btFilter->setFont(font);
    QPalette palette = btFilter->palette();
    palette.setColor(QPalette::ButtonText, filtered ? QColor(Qt::red) : QColor(Qt::black));
    btFilter->setPalette(palette);
}

void TfrmPrint::btDruckenClick()
{
    // Tells execute that the dialog was accepted in order to print.
    FPreview = true;
    accept();
}

void TfrmPrint::btFilterClick()
{
    try {
        TfrmDBFilter dialog(this);
        if (dialog.execute()) {
            // Changed only when the filter dialog was accepted; a cancel keeps the filter in
            // force. It is set before DataSelect, so an error there leaves the new filter in
            // place.
            FilterSQL = dialog.SQLStr;
            dmData->DataSelect();
        }
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), this);
    }
    // Runs after an error too, so the button shows the state FilterSQL really has.
    UpdateFilterButton();
}
