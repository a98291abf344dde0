// Type-ahead in the address list: letters typed into the grid jump to the
// first address whose sort column starts with them, through one locate on
// the list's dataset (the engine searches its order), never by reading
// the grid's rows one by one.
#pragma once

#include <QElapsedTimer>
#include <QString>

class QKeyEvent;
namespace data {
class TDataSet;
}

class KVGridTypeAhead {
public:
    // The column a sort key (TKVProg::DBIndex) orders by, when it is a text
    // column a typed prefix can be found in; empty otherwise ("Nr", "M").
    static QString SortColumn(const QString& sortKey);

    // Handles a key pressed in the grid over `list`, sorted by `sortKey`.
    // True when the key was a typed character: it is consumed (the grid's
    // own row-by-row search never runs), and the list moved to the first
    // match when there is one. Keys typed within the platform's keyboard
    // input interval extend the searched text.
    bool KeyPress(data::TDataSet& list, const QString& sortKey, const QKeyEvent& key);

    QString Typed() const { return typed_; }

private:
    QString typed_;
    QElapsedTimer last_;
};
