// The engine's progress of a long statement of the data module (the address
// list sorted without an index, every mark removed): a progress box over
// the active window once the statement has run for half a second, its
// count the share of the table's addresses walked. UI thread only.
#pragma once

#include "engine/components/Query.h"

#include <QString>

#include <memory>

namespace ui {
class ProgressBox;
}

class TDataQueryProgress {
public:
    // From now until the end of the scope the statements `query` runs
    // report their progress in a box with `caption` and `text`. A
    // `cancellable` statement offers "Abbrechen" (and Escape): the engine
    // then stops the statement at its next progress report.
    TDataQueryProgress(TQUELDAQuery& query, const QString& caption, const QString& text, bool cancellable);
    ~TDataQueryProgress();
    TDataQueryProgress(const TDataQueryProgress&) = delete;
    TDataQueryProgress& operator=(const TDataQueryProgress&) = delete;

    // True once the user stopped the statement.
    bool Cancelled() const { return cancelled_; }

private:
    TQUELDAQuery& query_;
    QString caption_;
    QString text_;
    bool cancellable_;
    bool cancelled_ = false;
    TQUELDAQuery::TAbortProgressEvent before_;   // the query's own handler, back at the end
    std::unique_ptr<ui::ProgressBox> box_;       // made at the first report
};
