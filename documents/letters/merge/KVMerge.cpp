// Mail merge: name syntax, the sources and the merge run.
#include "documents/letters/merge/KVMerge.h"

#include "documents/letters/merge/KVBrief.h"
#include "platform/rtl/Clock.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/system/FormatSettings.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "program/data/KVAdressbuch.h"

void SplitMergeFieldName(const QString& name, QString& fieldName, QString& source)
{
    fieldName.clear();
    source.clear();
    if (name.contains(QLatin1Char('@'))) {
        fieldName = name.section(QLatin1Char('@'), 0, 0);
        source = name.section(QLatin1Char('@'), 1, 1);
    } else if (name.contains(QLatin1Char('.'))) {
        source = name.section(QLatin1Char('.'), 0, 0);
        fieldName = name.section(QLatin1Char('.'), 1, 1);
    }
}

QString MergeFieldText(const QString& name, const QString& old)
{
    if (name == QLatin1String("Feld"))
        return old;
    QString fieldName, source;
    SplitMergeFieldName(name, fieldName, source);
    source = source.toLower();
    if (source == QLatin1String("schule") || source == QLatin1String("zeugnis") ||
        source == QLatin1String("schueler"))
        return QString();
    if (source == QLatin1String("adressbuch"))
        return KVAdressbuch ? KVAdressbuch->GetFieldText(fieldName, old) : old;
    if (source == QLatin1String("adresse"))
        return KVAdresse ? KVAdresse->GetFieldText(fieldName, old, QStringLiteral("\n")) : old;
    if (source == QLatin1String("brief"))
        return KVBrief ? KVBrief->GetFieldText(fieldName, old) : old;
    const char* format = name == QLatin1String("Datum")   ? "dd.mm.yyyy"
                         : name == QLatin1String("Jahr")  ? "yyyy"
                         : name == QLatin1String("Monat") ? "mmmm"
                         : name == QLatin1String("Tag")   ? "dddd"
                                                          : nullptr;
    return format ? ui::FormatDateTime(QString::fromLatin1(format), rtl::Today()) : old;
}

void MailMergeGetText(const QString& name, const QString& old, QString& text)
{
    try {
        text = MergeFieldText(name, old);
    } catch (...) {
        text.clear();
    }
}

wp::EditorCore::MergeResolver MailMergeResolver()
{
    return &MailMergeGetText;
}

int MergeFields(wp::RichEdit& editor)
{
    ui::ShowHourGlass();
    int n = 0;
    try {
        n = editor.Core().MergeFields(MailMergeResolver());
    } catch (...) {
        n = 0;
    }
    editor.Reformat();
    ui::ResetCursor();
    try {
        editor.GotoFirstField();
    } catch (...) {
    }
    return n;
}

int MergeDocument(wp::Document& doc)
{
    return doc.ForEachMergeField(&MailMergeGetText);
}
