// Type-ahead in the address list.
#include "app/main/KVGridTypeAhead.h"

#include "platform/data/DataSet.h"
#include "platform/rtl/Variant.h"

#include <QApplication>
#include <QKeyEvent>

QString KVGridTypeAhead::SortColumn(const QString& sortKey)
{
    if (sortKey == "Kategorie" || sortKey == "PLZ" || sortKey == "Ort")
        return sortKey;
    // These two keys have no text to search by prefix. Any other unknown key, and the empty one,
    // falls through to "ID".
    if (sortKey == "Nr" || sortKey == "M")
        return {};
    return "ID";
}

bool KVGridTypeAhead::KeyPress(data::TDataSet& list, const QString& sortKey, const QKeyEvent& key)
{
    // Shift is not tested, so capital letters count as typing.
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString text = key.text();
    if (text.isEmpty() || !text.at(0).isPrint() || key.key() == Qt::Key_Space)
        return false;
    // "M" and then "e" within the interval search for "Me"; after a longer pause "e" starts a new
    // text.
    if (!last_.isValid() || last_.elapsed() > QApplication::keyboardInputInterval())
        typed_.clear();
    typed_ += text;
    last_.start();
    const QString column = SortColumn(sortKey);
    // The key is consumed even when nothing can be searched.
    if (column.isEmpty() || !list.Active())
        return true;
    list.Locate(column.toStdString(), rtl::Variant(typed_.toStdString()),
                data::TLocateOptions{data::loPartialKey, data::loCaseInsensitive});
    return true;
}
