// The year question of the birthday calendar.
#include "addresses/reports/fPrintGeburtstagskalender.h"

#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/system/Clock.h"
#include "platform/ui/widgets/WidgetLook.h"
#include "program/core/KVProg.h"

#include <QComboBox>
#include <QDate>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Asks which calendar year the birthday calendar is to cover. The constructor builds the controls
// and ties both buttons to the dialog's result. Execute() fills the year list anew on each call,
// runs the dialog modally and turns the chosen entry into Jahr, which the caller reads after a
// true result.
TfrmPrintGeburtstagskalender::TfrmPrintGeburtstagskalender(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmPrintGeburtstagskalender");
    // KVProg may be null; the title is then a single blank.
    setWindowTitle(" " + (KVProg ? KVProg->PName : QString()));
    lbTop_left = new QLabel("Geburtstagskalender drucken", this);
    lbTop_left->setObjectName("lbTop_left");
    ui::SetBold(lbTop_left);
    cbJahr = new QComboBox(this);
    cbJahr->setObjectName("cbJahr");
    cbJahr->setEditable(false);
    lbHinweis = new QLabel("Der Kalender enthält die Geburtstage der im Hauptfenster ausgewählten Adressen.", this);
    lbHinweis->setObjectName("lbHinweis");
    lbHinweis->setWordWrap(true);
    btOK = new QPushButton("&OK", this);
    btOK->setObjectName("btOK");
    btOK->setToolTip("Druck starten");
    btOK->setDefault(true);
    btAbbrechen = new QPushButton("Abbrechen", this);
    btAbbrechen->setObjectName("btAbbrechen");
    btAbbrechen->setToolTip("Druck abbrechen");
    // A button with auto-default takes over Enter when it gets the focus; without it Enter stays
    // with OK.
    btAbbrechen->setAutoDefault(false);

    auto* year = new QFormLayout;
    year->addRow("Kalenderjahr", cbJahr);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btOK);
    buttons->addWidget(btAbbrechen);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbTop_left);
    layout->addSpacing(8);
    layout->addLayout(year);
    layout->addWidget(lbHinweis);
    layout->addStretch(1);
    layout->addLayout(buttons);
    resize(400, 170);

    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btAbbrechen, &QPushButton::clicked, this, &QDialog::reject);
}

bool TfrmPrintGeburtstagskalender::Execute()
{
    const int thisYear = ui::CurrentDate().year();
    cbJahr->clear();
    cbJahr->addItem("<keine Angabe>");
    // Seven years around the current one: in 2024 the entries run from 2023 to 2029, at the
    // indexes 1 to 7 behind the entry without a year.
    for (int y = thisYear - 1; y <= thisYear + 5; ++y)
        cbJahr->addItem(QString::number(y));
    cbJahr->setCurrentIndex(0);
    if (ui::ExecDialog(*this) != QDialog::Accepted) {
        Jahr = -1;
        return false;
    }
    bool ok = false;
    const int chosen = cbJahr->currentText().toInt(&ok);
    // Index 0 gives -1 but still the result true, so only the return value tells OK without a year
    // from a cancel.
    Jahr = cbJahr->currentIndex() <= 0 || !ok ? -1 : chosen;
    return true;
}
