// The calendar dialog TfrmKalender: a month calendar with week numbers in a
// borderless window. A double click takes the date; any key closes the
// dialog at once (Esc cancels, every other key takes the date then shown).
#pragma once

#include "platform/rtl/DateTime.h"

#include <QDialog>

class QCalendarWidget;

class TfrmKalender : public QDialog {
    Q_OBJECT
public:
    explicit TfrmKalender(QWidget* owner = nullptr);
    // Shows `date` (today for no date) modally; true when closed with OK.
    // Auswahldatum then holds the date shown when the dialog closed.
    bool Execute(rtl::TDateTime date);

    rtl::TDateTime Auswahldatum = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCalendarWidget* Kalender;
};
