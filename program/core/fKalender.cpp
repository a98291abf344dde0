// Calendar dialog.
#include "program/core/fKalender.h"

#include "platform/rtl/Clock.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/system/Clock.h"
#include "platform/ui/widgets/WidgetLook.h"

#include <QCalendarWidget>
#include <QKeyEvent>
#include <QVBoxLayout>

TfrmKalender::TfrmKalender(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName("TfrmKalender");
    setStyleSheet("#TfrmKalender { background: #a0a0a0; }");
    Kalender = new QCalendarWidget(this);
    Kalender->setObjectName("Kalender");
    Kalender->setLocale(QLocale(QLocale::German, QLocale::Germany));
    Kalender->setFirstDayOfWeek(Qt::Monday);
    Kalender->setVerticalHeaderFormat(QCalendarWidget::ISOWeekNumbers);
    Kalender->setGridVisible(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(Kalender);
    // The 16 makes up for the margins of 8 on both sides, leaving 617 by 590 for the calendar.
    resize(617 + 16, 590 + 16);

    // The dialog sees every key before the calendar does.
    installEventFilter(this);
    Kalender->installEventFilter(this);
    // Key events go to the focused inner widget, not to the calendar as a whole, so each
    // descendant needs the filter. Widgets created after this loop would not have it.
    for (QWidget* child : Kalender->findChildren<QWidget*>())
        child->installEventFilter(this);
    connect(Kalender, &QCalendarWidget::activated, this, [this] { accept(); });
}

bool TfrmKalender::Execute(rtl::TDateTime date)
{
    const QDate shown = ui::ToQDate(date <= 0 ? rtl::Today() : date);
    Kalender->setSelectedDate(shown);
    Kalender->setCurrentPage(shown.year(), shown.month());
    ui::CentreOver(this, parentWidget());
    const bool ok = ui::ExecDialog(*this) == QDialog::Accepted;
    // Read after a cancel as well, so the returned bool tells whether the date counts. The way
    // through QDate drops the time of day passed in.
    Auswahldatum = ui::FromQDate(Kalender->selectedDate());
    return ok;
}

bool TfrmKalender::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape)
            reject();
        else
            accept();
        // The key is used up here; passed on, it would also move the selection in the calendar or
        // reach the dialog's own key handling.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
