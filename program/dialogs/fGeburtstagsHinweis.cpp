// The birthday reminder.
#include "program/dialogs/fGeburtstagsHinweis.h"

#include "program/core/Kvdate.h"
#include "program/data/Data.h"
#include "program/data/KVQuery.h"
#include "engine/components/Query.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/widgets/WidgetLook.h"
#include "platform/rtl/Clock.h"

#include <QHBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

// Shows whose birthday falls on a given day and lets the user step to the days before and after.
// execute starts with today and opens the dialog only if FillList finds someone; the two day
// buttons move ADate by one and fill the list again. FillList queries the address table through
// the data module's shared query QYAuswahl and returns the number of lines, which execute uses for
// its decision.
TfrmGeburtstagsHinweis::TfrmGeburtstagsHinweis(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmGeburtstagsHinweis");
    setWindowTitle("Geburtstage");
    lbDatum = new QLabel(this);
    lbDatum->setObjectName("lbDatum");
    // A label does not paint its background by default; without this the dark red would not show
    // behind the white text.
    lbDatum->setAutoFillBackground(true);
    QPalette title = lbDatum->palette();
    title.setColor(QPalette::Window, QColor(128, 0, 0));
    title.setColor(QPalette::WindowText, Qt::white);
    lbDatum->setPalette(title);
    lbDatum->setMargin(6);
    ui::SetBold(lbDatum);
    auto* heading = new QLabel("Heute haben Geburtstag:", this);
    heading->setObjectName("lbHeute");
    lbNamen = new QListWidget(this);
    lbNamen->setObjectName("lbNamen");
    btGestern = new QPushButton("Gestern", this);
    btGestern->setObjectName("btGestern");
    btGestern->setAutoDefault(false);
    btMorgen = new QPushButton("Morgen", this);
    btMorgen->setObjectName("btMorgen");
    btMorgen->setAutoDefault(false);
    btOK = new QPushButton("OK", this);
    btOK->setObjectName("btOK");
    btOK->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btGestern);
    buttons->addWidget(btMorgen);
    buttons->addStretch(1);
    buttons->addWidget(btOK);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbDatum);
    layout->addWidget(heading);
    layout->addWidget(lbNamen, 1);
    layout->addLayout(buttons);
    resize(480, 320);
    connect(btMorgen, &QPushButton::clicked, this, [this] {
        // A TDateTime counts in days, so adding 1 crosses the ends of months and years correctly.
        ADate += 1;
        FillList(ADate);
    });
    connect(btGestern, &QPushButton::clicked, this, [this] {
        ADate -= 1;
        FillList(ADate);
    });
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
}

int TfrmGeburtstagsHinweis::FillList(rtl::TDateTime day)
{
    lbDatum->setText(DateToText("dddd d.m.yyyy", day));
    lbNamen->clear();
    int year = 0, month = 0, dayOfMonth = 0;
    rtl::DecodeDate(day, year, month, dayOfMonth);
    TQUELDAQuery& q = *dmData->QYAuswahl;
    try {
        q.Close();
        // Month and day are compared without the year: 14.3.2024 asks for month 3 and day 14 and
        // lists a birth in 1950 before one in 1980. Addresses without a birthday never match,
        // since a comparison with NULL is not true.
        KVQuerySetSQL(q, "SELECT ID, Geburtstag\nFROM Adressen\nWHERE EXTRACT(MONTH FROM Geburtstag)=" +
                             QString::number(month) + "\nAND EXTRACT(DAY FROM Geburtstag)=" +
                             QString::number(dayOfMonth) + "\nORDER BY Geburtstag");
        q.Open();
        for (q.First(); !q.Eof(); q.Next()) {
            const data::TField* born = q.FieldByName("Geburtstag");
            const rtl::TDateTime birth = born->IsNull() ? 0 : born->AsDateTime();
            const QString line = " - " + QString(" ") + QString::fromStdString(q.FieldByName("ID")->AsString()) +
                                 ", geb. " + DateToText("ddd. dd.mm.yyyy", birth) + "  (" +
                                 AgeInYears(birth, day) + " Jahre)";
            auto* item = new QListWidgetItem(line, lbNamen);
            // The style's line is as high as the font's height, which cuts
            // the dots over capital umlauts ("Öztürk"): room for the glyphs.
            const QFontMetrics fm(lbNamen->font());
            item->setSizeHint(QSize(fm.horizontalAdvance(line) + 8,
                                    std::max(fm.lineSpacing(), fm.boundingRect(QStringLiteral("ÄÖÜ")).height()) + 4));
        }
        q.Close();
    } catch (...) {
        // The shared query must not stay open when reading fails; the exception still reaches the
        // caller.
        q.Close();
        throw;
    }
    return lbNamen->count();
}

bool TfrmGeburtstagsHinweis::execute(const QString&)
{
    ADate = rtl::Today();
    // With no birthday today the dialog is skipped and the result is true, as if it had been
    // confirmed. Days reached later with the buttons may well show an empty list.
    if (FillList(ADate) == 0)
        return true;
    return ui::ExecDialog(*this) == QDialog::Accepted;
}
