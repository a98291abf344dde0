// The progress box of a long statement of the data module.
#include "program/data/DataProgress.h"

#include "engine/components/Query.h"
#include "platform/ui/dialogs/ProgressBox.h"
#include "program/core/KVProg.h"

#include <QApplication>

TDataQueryProgress::TDataQueryProgress(TQUELDAQuery& query, const QString& caption, const QString& text,
                                       bool cancellable)
    : query_(query), caption_(caption), text_(text), cancellable_(cancellable), before_(query.OnQueryProgress)
{
    query_.OnQueryProgress = [this](TQUELDAQuery*, std::uint16_t percent, bool& abort) {
        if (!box_) {
            // The box replaces the wait window while it runs.
            KVProg->HideWaitInfo();
            box_ = std::make_unique<ui::ProgressBox>(caption_, 100, QApplication::activeWindow());
            box_->SetPercent();
            box_->SetCancellable(cancellable_);
        }
        if (box_->Step(percent, text_) && cancellable_) {
            cancelled_ = true;
            abort = true;
        }
    };
}

TDataQueryProgress::~TDataQueryProgress()
{
    query_.OnQueryProgress = before_;
}
