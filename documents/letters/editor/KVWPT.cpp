// Document variables, file loading and the display of the program's text
// objects and checkboxes.
#include "documents/letters/editor/KVWPT.h"

#include "platform/rtl/Clock.h"
#include "platform/ui/system/FormatSettings.h"
#include "platform/ui/system/Resources.h"
#include "platform/ui/wp/Formats.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "program/core/Kvdate.h"

#include <QFileInfo>
#include <QRandomGenerator>

// ---------------------------------------------------------------- variables

QString GetRTFVariable(const wp::RichEdit& editor, const QString& name)
{
    return editor.Doc().Variable(name);
}

// Marks the text modified on every call, even when the value is the one already stored.
void SetRTFVariable(wp::RichEdit& editor, const QString& name, const QString& value)
{
    editor.Core().Doc().SetVariable(name, value);
    editor.SetModified(true);
}

QByteArray ReadBriefkopfFile(const QString& fileName)
{
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile())
        return {};
    // Loading and saving again turns whatever format was detected into the native one. Every
    // exception ends as an empty array, so a caller cannot tell a damaged file from a missing one;
    // OpenWPTFile lets the exception through instead.
    try {
        return wp::SaveDocument(wp::LoadFile(fileName), QStringLiteral("WPTOOLS"));
    } catch (...) {
        return {};
    }
}

namespace {

// Puts a loaded document into the editor as OpenWPTFile describes.
bool ShowLoadedDocument(wp::RichEdit& editor, wp::Document doc)
{
    editor.SetDocument(std::move(doc));
    editor.SetModified(false);
    editor.Reformat();
    // The result speaks of content, not of success: a file that loads without error but holds
    // nothing also gives false.
    return !editor.Doc().IsEmpty();
}

} // namespace

bool OpenWPTFile(wp::RichEdit& editor, const QString& fileName)
{
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile())
        return false;
    // The old text goes before the file is read, so when LoadFile throws, the editor stays empty
    // and the new file name is not yet remembered.
    editor.SetDocument(wp::Document());
    wp::Document doc = wp::LoadFile(fileName);
    editor.SetLastFileName(fileName);
    return ShowLoadedDocument(editor, std::move(doc));
}

bool LoadWPTResource(wp::RichEdit& editor, const QString& resourceName)
{
    if (resourceName.isEmpty())
        return false;
    const QByteArray bytes = ui::LoadResource(QStringLiteral("DBDATA"), resourceName);
    editor.SetDocument(wp::Document());
    return ShowLoadedDocument(editor, wp::LoadDocument(bytes, QStringLiteral("AUTO")));
}

// ---------------------------------------------------------------- checkboxes

namespace {

constexpr int kTextblockYellow = 0xFFFF00;

// The code only shows the intended symbol in this font, so glyph and font are set together; in a
// text font 0xFE would appear as the letter thorn.
QString WingdingsGlyph(wp::CharAttr& attr, ushort code)
{
    attr.font = QStringLiteral("Wingdings");
    return QString(QChar(code));
}

} // namespace

QString CheckboxGlyph(const wp::Inline& object, wp::CharAttr& attr)
{
    // The comparison is exact in letter case: "TRUE" or "on" counts as unchecked.
    const bool on = object.params == QLatin1String("true") || object.params == QLatin1String("yes");
    return WingdingsGlyph(attr, on ? 0xFE : 0xA8);
}

bool IsFieldChecked(const wp::Inline& object)
{
    // Markers accept only "true", as AnkreuzfeldGlyph does when drawing them; "yes" counts only
    // for fields that show one of two texts. State and display must keep to the same rule.
    if (object.source.contains(QLatin1String("_KVXAKF")))
        return object.params == QLatin1String("true");
    return object.params == QLatin1String("true") || object.params == QLatin1String("yes");
}

void SetFieldChecked(wp::Inline& object, bool checked)
{
    object.params = checked ? QStringLiteral("true") : QStringLiteral("false");
}

QString AnkreuzfeldGlyph(const wp::Inline& object, wp::CharAttr& attr)
{
    const bool on = object.params == QLatin1String("true");
    // The round marker must be tested first: "_KVXAKFR" also contains "_KVXAKF", so in the other
    // order round fields would be drawn as square ones.
    if (object.source.contains(QLatin1String("_KVXAKFR")))
        return WingdingsGlyph(attr, on ? 0xA4 : 0xA1);
    if (object.source.contains(QLatin1String("_KVXAKF")))
        return WingdingsGlyph(attr, on ? 0xFE : 0xA8);
    // With the source "ja#nein" a checked field shows "ja" and an unchecked one "nein". Without a
    // "#" the second text is missing, value(1) gives an empty string and the unchecked field shows
    // a blank; parts after a second "#" are ignored.
    const QStringList texts = object.source.split(QLatin1Char('#'));
    const QString text = (IsFieldChecked(object) ? texts.value(0) : texts.value(1)).trimmed();
    return text.isEmpty() ? QStringLiteral(" ") : text;
}

QString ToggleCheckboxWord(const QString& word)
{
    static const char* const pairs[][2] = {{"true", "false"}, {"on", "off"}, {"yes", "no"}, {"t", "f"}, {"1", "0"}};
    for (const auto& pair : pairs)
        for (int side = 0; side < 2; ++side) {
            // An empty word matches no pair, so the code below can rely on a first character.
            if (word.compare(QLatin1String(pair[side]), Qt::CaseInsensitive) != 0)
                continue;
            QString other = QString::fromLatin1(pair[1 - side]);
            // The second test keeps out words without letter case: "1" equals its own upper case
            // but also its lower case. "ON" becomes "OFF" here, "True" passes on and becomes
            // "False", and "tRUE" ends as plain "false".
            if (word == word.toUpper() && word != word.toLower())
                return other.toUpper();
            if (word.at(0).isUpper())
                other[0] = other.at(0).toUpper();
            return other;
        }
    return QStringLiteral("true");
}

// ---------------------------------------------------------------- text objects

bool GetTextObjectText(const wp::Document& doc, const QString& fileName, const wp::Inline& object,
                       QString& text, wp::CharAttr& attr)
{
    if (object.kind != wp::Inline::TextObject)
        return false;
    const QString& name = object.name;
    // Serves the entries that need only the date; weekday and time read the full clock. In the
    // format strings "m" stands for the month and "nn" for the minutes.
    const auto today = [](const char* format) {
        return ui::FormatDateTime(QString::fromLatin1(format), rtl::Today());
    };
    // Names are matched exactly, in upper case. Values are worked out anew on each call: WORTZAHL
    // lays out the whole document to count its words, and the RANDOM entries draw another number
    // each time. The upper limit of bounded is exclusive, so bounded(1, 11) gives 1 to 10.
    if (name == QLatin1String("DATUM"))
        text = today("d.m.yyyy");
    else if (name == QLatin1String("DATUM_LANG"))
        text = today("d. mmmm yyyy");
    else if (name == QLatin1String("WOCHENTAG"))
        text = ui::FormatDateTime(QStringLiteral("dddd"), rtl::ClockNow());
    else if (name == QLatin1String("ZEIT"))
        text = ui::FormatDateTime(QStringLiteral("hh:nn"), rtl::ClockNow());
    else if (name == QLatin1String("JAHR"))
        text = today("yyyy");
    else if (name == QLatin1String("MONAT"))
        text = today("mmmm");
    else if (name == QLatin1String("DATEINAME"))
        text = QFileInfo(fileName).fileName();
    else if (name == QLatin1String("WORTZAHL"))
        text = QString::number(wp::Layout(doc).WordCount());
    else if (name == QLatin1String("SCHULJAHR"))
        text = SchoolYearText(QStringLiteral("/"), rtl::Today());
    else if (name == QLatin1String("HALBJAHR"))
        text = QString::number(HalfYearOf(rtl::Today()));
    else if (name == QLatin1String("HALBJAHR12"))
        text = HalfYearOf(rtl::Today()) == 1 ? QStringLiteral("1.") : QStringLiteral("1. und 2.");
    else if (name == QLatin1String("RANDOM10"))
        text = QString::number(QRandomGenerator::global()->bounded(1, 11));
    else if (name == QLatin1String("RANDOM100"))
        text = QString::number(QRandomGenerator::global()->bounded(1, 101));
    else if (name == QLatin1String("FORMCHECKBOX") || name == QLatin1String("CHECKBOX"))
        text = CheckboxGlyph(object, attr);
    else if (name == QLatin1String("ANKREUZFELD"))
        text = AnkreuzfeldGlyph(object, attr);
    else if (name == QLatin1String("TEXTBLOCKAUSWAHLFELD")) {
        // Only the background changes; the font in `attr` stays as the caller passed it.
        attr.bgColor = kTextblockYellow;
        text = QString::fromUtf8("[TEXTBLOCK auswählen]");
    }
    return true;
}

wp::PaintHooks KVWPTPaintHooks(const wp::Document& doc, std::function<QString()> fileName)
{
    wp::PaintHooks hooks;
    // The hooks keep this pointer and no copy, so they show the document's state at the time of
    // painting.
    const wp::Document* d = &doc;
    // The file name is asked for at each call rather than stored, so a later load or save under
    // another name shows up without new hooks; without a function the name is empty.
    hooks.pageBackground = [d, fileName](QPainter& p, const QRect& page, int resX, int resY, wp::PaintMode mode,
                                         int pageNo) {
        PaintDocumentVariables(p, *d, fileName ? fileName() : QString(), page, resX, resY, mode, pageNo);
    };
    hooks.textObjectText = [d, fileName](const wp::Inline& object, QString& text, wp::CharAttr& attr) {
        return GetTextObjectText(*d, fileName ? fileName() : QString(), object, text, attr);
    };
    return hooks;
}

void AttachPaintHooks(wp::RichEdit& editor)
{
    wp::RichEdit* ed = &editor;
    // The lambda holds the editor's address, so the hooks must not be used after the editor is
    // gone.
    editor.SetPaintHooks(KVWPTPaintHooks(editor.Doc(), [ed] { return ed->LastFileName(); }));
}
