// Mail merge: name syntax, the sources and the merge run.
#include "documents/letters/merge/KVMerge.h"

#include "documents/letters/merge/KVBrief.h"
#include "platform/rtl/Clock.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/system/FormatSettings.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "program/data/KVAdressbuch.h"

#include <utility>
#include <vector>

// Turns merge-field names into text and runs the merge over an editor or a bare document. Both
// runs pass MailMergeGetText as resolver; it calls MergeFieldText, which splits the name and asks
// the address, the address book or the letter record, or formats today's date. Those records are
// globals that may be empty, and then the old text stays. Once the texts are in place,
// FitPlaceAndDateSeparator removes or restores the comma between place and date, so it has to
// follow the merge. The captions shown to the user rest on the same split.
void SplitMergeFieldName(const QString& name, QString& fieldName, QString& source)
{
    // Both results are cleared before the name is read, so neither may be the same string as the
    // name.
    fieldName.clear();
    source.clear();
    // "@" is tested first, so a dot may be part of the field: "a.b@brief" gives field "a.b" and
    // source "brief".
    if (name.contains(QLatin1Char('@'))) {
        fieldName = name.section(QLatin1Char('@'), 0, 0);
        source = name.section(QLatin1Char('@'), 1, 1);
    } else if (name.contains(QLatin1Char('.'))) {
        source = name.section(QLatin1Char('.'), 0, 0);
        fieldName = name.section(QLatin1Char('.'), 1, 1);
    }
}

namespace {

QString MergeSourceCaption(const QString& source)
{
    static const std::pair<const char*, const char*> captions[] = {
        {"adresse", "Adresse"}, {"adressbuch", "Adressbuch"}, {"brief", "Brief"},
        {"schule", "Schule"},   {"schueler", "Schüler"},      {"zeugnis", "Zeugnis"},
    };
    for (const auto& [name, caption] : captions)
        if (source.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(caption);
    return source;
}

// Captions of the field names that are not plain German words; the
// letter's "Absender..." and "EMPF..." fields are "Absender-" and
// "Empfänger-" followed by the caption of the rest.
QString MergeFieldNameCaption(const QString& field)
{
    static const std::pair<const char*, const char*> captions[] = {
        {"Strasse", "Straße"},          {"HausNr", "Hausnummer"},      {"EMail", "E-Mail"},
        {"Name1", "Name 1"},            {"Name2", "Name 2"},           {"Name3", "Name 3"},
        {"Kopfzeile1", "Kopfzeile 1"},  {"Kopfzeile2", "Kopfzeile 2"}, {"Kopfzeile3", "Kopfzeile 3"},
        {"IhrZeichen", "Ihr Zeichen"},  {"MeinZeichen", "Mein Zeichen"}, {"Grussformel", "Grußformel"},
        {"Telefon1", "Telefon 1"},      {"Telefon2", "Telefon 2"},     {"Telefon3", "Telefon 3"},
        {"KundenNr", "Kundennummer"},   {"KontoInhaber", "Kontoinhaber"}, {"KontoBank", "Bank"},
        {"KontoIBAN", "IBAN"},          {"KontoBIC", "BIC"},           {"BriefAdresszeile", "Adresszeile im Brief"},
        {"BriefkopfZeile1", "Briefkopf Zeile 1"}, {"BriefkopfZeile2", "Briefkopf Zeile 2"},
        {"BriefkopfZeile3", "Briefkopf Zeile 3"}, {"BriefUnterschrift", "Unterschrift im Brief"},
        {"BriefPostanschrift", "Postanschrift im Brief"},
    };
    // The whole name is looked up before the prefixes are tried.
    for (const auto& [name, caption] : captions)
        if (field == QLatin1String(name))
            return QString::fromUtf8(caption);
    // The rest after the prefix goes through this function again: "EMPFStrasse" becomes
    // "Empfänger-" plus the caption of "Strasse", so "Empfänger-Straße". The length check leaves a
    // bare "EMPF" as it is.
    for (const auto& [prefix, caption] : {std::pair{"Absender", "Absender-"}, std::pair{"EMPF", "Empfänger-"}})
        if (field.startsWith(QLatin1String(prefix)) && field.size() > int(qstrlen(prefix)))
            return QString::fromUtf8(caption) + MergeFieldNameCaption(field.mid(int(qstrlen(prefix))));
    return field;
}

// The merge field of the letter's sender place ("Ort@brief").
bool IsLetterPlaceField(const wp::Inline& item)
{
    if (item.kind != wp::Inline::MergeField)
        return false;
    QString field, source;
    SplitMergeFieldName(item.name, field, source);
    // The field must match exactly, the source in any case; "brief.Ort" counts as well, because
    // the split understands both forms.
    return field == QLatin1String("Ort") && source.compare(QLatin1String("brief"), Qt::CaseInsensitive) == 0;
}

// The templates write the line of place and date as the place field, ", "
// and the date field. Without a place the comma goes; with a place again
// it comes back between the two fields.
void FitPlaceAndDateSeparator(std::vector<wp::Inline>& items)
{
    // The size is read anew in each round because the body inserts and erases items. Writing i + 1
    // instead of size() - 1 avoids a wrap-around on an empty list.
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        if (!IsLetterPlaceField(items[i])) {
            if (!items[i].content.empty())
                FitPlaceAndDateSeparator(items[i].content);
            continue;
        }
        // A place of blanks only counts as empty.
        const bool noPlace = wp::InlineText(items[i].content).trimmed().isEmpty();
        // This reference points into the vector and is invalid after the erase or insert below, so
        // neither branch may use it afterwards.
        wp::Inline& next = items[i + 1];
        if (noPlace && next.kind == wp::Inline::Text && next.text.startsWith(QLatin1Char(','))) {
            // For ", " the cut grows to 2 and nothing remains, so the run is erased and the date
            // field directly follows the place, which is the state the other branch looks for. For
            // ", den " only "den " stays.
            qsizetype cut = 1;
            while (cut < next.text.size() && next.text[cut] == QLatin1Char(' '))
                ++cut;
            next.text = next.text.mid(cut);
            if (next.text.isEmpty())
                items.erase(items.begin() + std::ptrdiff_t(i) + 1);
        } else if (!noPlace && next.kind == wp::Inline::MergeField) {
            QString field, source;
            SplitMergeFieldName(next.name, field, source);
            // The comma takes the formatting of the place's first run. On the next merge the item
            // after the place is this text and no longer a field, so no second comma is added.
            if (field == QLatin1String("Datum"))
                items.insert(items.begin() + std::ptrdiff_t(i) + 1,
                             wp::Inline::Run(QStringLiteral(", "), items[i].content.empty() ? items[i].attr
                                                                                             : items[i].content.front().attr));
        }
    }
}

void FitPlaceAndDateSeparator(std::vector<wp::Block>& blocks)
{
    // Table cells hold blocks of their own, so this calls itself and reaches nested tables too.
    for (wp::Block& b : blocks) {
        if (b.kind == wp::Block::Par)
            FitPlaceAndDateSeparator(b.par.items);
        else
            for (wp::Row& r : b.table.rows)
                for (wp::Cell& c : r.cells)
                    FitPlaceAndDateSeparator(c.blocks);
    }
}

void FitPlaceAndDateSeparator(wp::Document& doc)
{
    for (wp::Section& s : doc.sections) {
        for (wp::HeaderFooter& h : s.headers)
            FitPlaceAndDateSeparator(h.blocks);
        FitPlaceAndDateSeparator(s.body);
    }
}

} // namespace

QString MergeFieldCaption(const QString& name)
{
    QString field, source;
    SplitMergeFieldName(name, field, source);
    // A plain name such as "Datum" has neither part and is shown unchanged.
    if (field.isEmpty() && source.isEmpty())
        return name;
    const QString caption = MergeFieldNameCaption(field);
    return source.isEmpty() ? caption : caption + " (" + MergeSourceCaption(source) + ")";
}

QString MergeFieldText(const QString& name, const QString& old)
{
    if (name == QLatin1String("Feld"))
        return old;
    QString fieldName, source;
    SplitMergeFieldName(name, fieldName, source);
    // Lower-casing here makes "Brief" and "brief" the same source; field names keep their case.
    source = source.toLower();
    // These sources answer an empty text rather than the old one, so a merge clears such fields.
    if (source == QLatin1String("schule") || source == QLatin1String("zeugnis") ||
        source == QLatin1String("schueler"))
        return QString();
    if (source == QLatin1String("adressbuch"))
        return KVAdressbuch ? KVAdressbuch->GetFieldText(fieldName, old) : old;
    if (source == QLatin1String("adresse"))
        return KVAdresse ? KVAdresse->GetFieldText(fieldName, old, QStringLiteral("\n")) : old;
    if (source == QLatin1String("brief"))
        return KVBrief ? KVBrief->GetFieldText(fieldName, old) : old;
    // The whole name is compared, so these four work only without a source. On 14.12.2026 "Datum"
    // gives "14.12.2026" and "Jahr" "2026"; "Monat" and "Tag" give the names of month and weekday.
    const char* format = name == QLatin1String("Datum")   ? "dd.mm.yyyy"
                         : name == QLatin1String("Jahr")  ? "yyyy"
                         : name == QLatin1String("Monat") ? "mmmm"
                         : name == QLatin1String("Tag")   ? "dddd"
                                                          : nullptr;
    return format ? ui::FormatDateTime(QString::fromLatin1(format), rtl::Today()) : old;
}

void MailMergeGetText(const QString& name, const QString& old, QString& text)
{
    // Errors are caught for each field, so one failing record does not stop the remaining fields.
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
        // The cursor goes to the start before the comma step changes the runs, so it does not
        // stand in a run that is erased.
        editor.Core().SetCursor(wp::TextPos{});
        FitPlaceAndDateSeparator(editor.Core().Doc());
    } catch (...) {
        // Fields may already have been changed by then, so an answer of 0 does not prove an
        // untouched document.
        n = 0;
    }
    // The comma step edits the document directly, so the layout has to be rebuilt after it.
    editor.Reformat();
    ui::ResetCursor();
    // A failed jump to the first field is ignored, so the count still reaches the caller.
    try {
        editor.GotoFirstField();
    } catch (...) {
    }
    return n;
}

int MergeDocument(wp::Document& doc)
{
    // There is no catch here as in MergeFields: errors while resolving a field are handled in
    // MailMergeGetText, others reach the caller.
    const int n = doc.ForEachMergeField(&MailMergeGetText);
    FitPlaceAndDateSeparator(doc);
    return n;
}
