// The editing engine: typing, deleting, styles, undo and redo, form mode and
// protection, the merge run, tables, clipboard texts, find and replace.
#include "platform/ui/wp/Formats.h"
#include "platform/ui/wp/NativeFormat.h"
#include "platform/ui/wp/editor/EditorCore.h"
#include "tests/platform/ui/wp/WpFixtures.h"

#include <gtest/gtest.h>

namespace wp {
namespace {

// "Name: " + edit field "Text_Bemerkungen" + " Ende".
Document CoreFormDocument(const QString& fieldText = {})
{
    Document d;
    Paragraph p;
    p.items.push_back(Inline::Run(QStringLiteral("Name: ")));
    std::vector<Inline> content;
    // An empty text gives a field without content rather than one holding an empty run, so the
    // saved bytes can be compared with what the editor produces.
    if (!fieldText.isEmpty())
        content.push_back(Inline::Run(fieldText));
    p.items.push_back(Inline::Field(Inline::EditField, QStringLiteral("Text_Bemerkungen"), content));
    p.items.push_back(Inline::Run(QStringLiteral(" Ende")));
    // A new document already has one section, and its body is empty, so this paragraph becomes
    // block 0.
    d.sections.front().body.push_back(Block::Of(std::move(p)));
    return d;
}

// Adds the form flags to those already set and locks headers and footers as well. The tests call
// it after SetDocument, once the form is loaded.
void CoreFormMode(EditorCore& e)
{
    e.SetProtection(e.Protection() | ppAllExceptForEditFields | ppIsInsertpoint);
    e.SetHeadersLocked(true);
}

// Paragraphs come out joined by "\r\n", which is why the expected texts below contain it.
QString CoreBodyText(const EditorCore& e)
{
    return e.Doc().PlainText();
}

// Unchanged means that the native format gives the same bytes, so a change of formats or structure
// would show up as well as one of the text.
TEST(EditorForm, TypingOutsideTheFieldChangesNothingTabEntersIt)
{
    EditorCore e;
    e.SetDocument(CoreFormDocument());
    CoreFormMode(e);
    const QByteArray before = SaveNative(e.Doc());
    EXPECT_FALSE(e.TypeText(QStringLiteral("abc")));
    EXPECT_EQ(SaveNative(e.Doc()), before);
    // A newly set document has its cursor at the start, in front of the field, so no field is
    // current yet.
    EXPECT_TRUE(e.CurrentEditField().isEmpty());

    ASSERT_TRUE(e.NextEditField());
    EXPECT_EQ(e.CurrentEditField(), QStringLiteral("Text_Bemerkungen"));
    ASSERT_TRUE(e.TypeText(QStringLiteral("x")));
    // Comparing with a form built with "x" in the field proves that the character went into the
    // field's content and not beside it.
    EXPECT_EQ(SaveNative(e.Doc()), SaveNative(CoreFormDocument(QStringLiteral("x"))));
    // The first call may take the typed "x"; the second stands at the start of the empty field and
    // must not reach into "Name: ".
    EXPECT_FALSE(e.Backspace() && e.Backspace()) << "only the field's own character may go";
}

// Each action starts with the cursor at the start of the filled field. It has to return false and
// also leave the saved bytes as they were, so a change made halfway before the refusal would be
// noticed.
TEST(EditorForm, EveryChangeOutsideFieldsIsRefused)
{
    struct Case {
        const char* what;
        std::function<bool(EditorCore&)> act;
    } cases[] = {
        {"backspace at the field's start", [](EditorCore& e) { return e.Backspace(); }},
        {"return", [](EditorCore& e) { return e.NewParagraph(); }},
        {"table", [](EditorCore& e) { return e.InsertTable(2, 2); }},
        {"delete all", [](EditorCore& e) { e.SelectAll(); return e.DeleteSelection(); }},
        {"bold over all", [](EditorCore& e) { e.SelectAll(); return e.ToggleStyle(csBold); }},
        {"paragraph attribute", [](EditorCore& e) { return e.SetParAttr(Alignment, 2); }},
        {"paste outside", [](EditorCore& e) { e.MoveDocStart(); e.SetCursor(e.Cursor()); return e.TypeText("q"); }},
    };
    for (const Case& c : cases) {
        EditorCore e;
        // The field holds "ab" so that selecting all covers allowed and fixed text together. Such
        // a mixed selection is refused as a whole; the part inside the field is not changed
        // either.
        e.SetDocument(CoreFormDocument(QStringLiteral("ab")));
        CoreFormMode(e);
        // The cursor must stand before "ab": behind it, backspace would take a character of the
        // field, which is allowed.
        ASSERT_TRUE(e.GotoFirstField());
        const QByteArray before = SaveNative(e.Doc());
        EXPECT_FALSE(c.act(e)) << c.what;
        EXPECT_EQ(SaveNative(e.Doc()), before) << c.what;
    }
}

TEST(EditorForm, TabWalksTheFieldsAndWrapsHeadersLocked)
{
    // The second field sits in a paragraph of its own, so walking on has to cross from one block
    // to the next.
    Document d = CoreFormDocument();
    Paragraph p;
    p.items.push_back(Inline::Run(QStringLiteral("Ort: ")));
    p.items.push_back(Inline::Field(Inline::EditField, QStringLiteral("Text_Ort")));
    d.sections.front().body.push_back(Block::Of(p));
    HeaderFooter h;
    h.range = Range::All;
    h.blocks.push_back(Block::Of(test::Par(QStringLiteral("Kopf"))));
    d.sections.front().headers.push_back(h);
    EditorCore e;
    e.SetDocument(d);
    CoreFormMode(e);
    ASSERT_TRUE(e.GotoFirstField());
    EXPECT_EQ(e.CurrentEditField(), QStringLiteral("Text_Bemerkungen"));
    e.NextEditField();
    EXPECT_EQ(e.CurrentEditField(), QStringLiteral("Text_Ort"));
    // From the last field the walk goes back to the first one.
    e.NextEditField();
    EXPECT_EQ(e.CurrentEditField(), QStringLiteral("Text_Bemerkungen"));

    TextPos head;
    // part 0 is the first entry of the section's headers; a TextPos left at its default points
    // into the body.
    head.part = 0;
    e.SetCursor(head);
    // Replaces the form flags, so between the two attempts to type only the header lock changes,
    // and the refusal can be put down to it.
    e.SetProtection(ppProtected);
    EXPECT_FALSE(e.TypeText(QStringLiteral("z"))) << "headers and footers locked";
    e.SetHeadersLocked(false);
    EXPECT_TRUE(e.TypeText(QStringLiteral("z")));
}

// Both styles have to behave alike: nothing can be typed or deleted inside such a run, while its
// end is open for new text. Read-only mode refuses changes even in an empty document.
TEST(EditorProtection, ProtectedAndHiddenTextStayAndReadOnlyRefusesAll)
{
    for (int style : {int(csProtected), int(csHidden)}) {
        Document d;
        CharAttr prot;
        prot.style = style;
        Paragraph p;
        p.items.push_back(Inline::Run(QStringLiteral("fest"), prot));
        p.items.push_back(Inline::Run(QStringLiteral(" frei")));
        d.sections.front().body.push_back(Block::Of(p));
        EditorCore e;
        e.SetDocument(d);
        TextPos in;
        // Between "fe" and "st", with protected characters on both sides.
        in.offset = 2;
        e.SetCursor(in);
        EXPECT_FALSE(e.TypeText(QStringLiteral("x"))) << style;
        EXPECT_FALSE(e.Backspace()) << style;
        // The border between "fest" and " frei". Text typed here would normally follow the run on
        // its left, so the style has to be left out on purpose.
        in.offset = 4;
        e.SetCursor(in);
        EXPECT_TRUE(e.TypeText(QStringLiteral("!"))) << "after the protected run";
        EXPECT_EQ(e.Doc().sections[0].body[0].par.items[1].attr.style, 0)
            << "typed text does not inherit protection";
        EXPECT_EQ(CoreBodyText(e), QStringLiteral("fest! frei"));
    }
    // No protection flag is set here, so the refusals come from the read-only switch alone.
    EditorCore e;
    e.SetReadOnly(true);
    EXPECT_FALSE(e.TypeText(QStringLiteral("a")));
    EXPECT_FALSE(e.InsertTable(1, 1));
}

// Three runs of the merge on one document: a plain one, one whose resolver throws, and one with
// characters from beyond Windows-1252. Each works on what the run before has left, so their order
// counts.
TEST(EditorMerge, FieldsGetNewTextKeepAttributesProtectionRestored)
{
    CharAttr bold;
    // The protected bit would block normal editing of these runs. The merge has to get past it and
    // still hand the new text the same attributes, the bit included.
    bold.style = csBold | csProtected;
    auto merge = [&](const QString& name, const QString& text) {
        return Inline::Field(Inline::MergeField, name, {Inline::Run(text, bold)});
    };
    Document d;
    Paragraph p;
    p.items.push_back(merge(QStringLiteral("Name1@adresse"), QStringLiteral("Alt")));
    p.items.push_back(Inline::Run(QStringLiteral(" und ")));
    p.items.push_back(merge(QStringLiteral("Feld"), QStringLiteral("bleibt")));
    d.sections.front().body.push_back(Block::Of(p));
    HeaderFooter h;
    h.range = Range::First;
    // The same field once more in a header, since the merge has to cover headers as well as the
    // body.
    h.blocks.push_back(Block::Of(Paragraph{{}, {}, {}, {merge(QStringLiteral("Name1@adresse"), QStringLiteral("Alt"))}}));
    d.sections.front().headers.push_back(h);

    EditorCore e;
    e.SetDocument(d);
    CoreFormMode(e);
    const int flags = e.Protection();
    // A value the flags are not expected to have, so a resolver that is never called cannot pass
    // for one that saw 0.
    int seenFlags = -1;
    QStringList visited;
    // The resolver gets the field's name and old text and writes the new text to its last
    // argument. "Feld" is left alone here, and its old text then stays.
    const int n = e.MergeFields([&](const QString& name, const QString& old, QString& text) {
        seenFlags = e.Protection();
        visited << name + "=" + old;
        if (name == QStringLiteral("Name1@adresse"))
            text = QStringLiteral("Neu");
    });
    // Two fields in the body and one in the header; "Feld" counts although its text did not
    // change.
    EXPECT_EQ(n, 3);
    // Protection is off while the resolver runs and back to the same flags afterwards.
    EXPECT_EQ(seenFlags, 0);
    EXPECT_EQ(e.Protection(), flags);
    EXPECT_TRUE(visited.contains("Feld=bleibt"));
    const Inline& body = e.Doc().sections[0].body[0].par.items[0];
    const Inline& head = e.Doc().sections[0].headers[0].blocks[0].par.items[0];
    // In both places the old text is replaced, not added to: one run remains, with the attributes
    // it had.
    for (const Inline* f : {&body, &head}) {
        ASSERT_EQ(f->content.size(), 1u);
        EXPECT_EQ(f->content[0].text, QStringLiteral("Neu"));
        EXPECT_EQ(f->content[0].attr, bold);
    }
    EXPECT_EQ(InlineText(e.Doc().sections[0].body[0].par.items[2].content), QStringLiteral("bleibt"));

    // A failing resolver empties only its field.
    e.MergeFields([](const QString& name, const QString&, QString& text) {
        // The exception does not come out of MergeFields. The other fields still get their text,
        // and the protection is restored on this path too.
        if (name == QStringLiteral("Feld"))
            throw std::runtime_error("kaputt");
        text = QStringLiteral("Zwei");
    });
    EXPECT_TRUE(e.Doc().sections[0].body[0].par.items[2].content.empty());
    EXPECT_EQ(InlineText(e.Doc().sections[0].headers[0].blocks[0].par.items[0].content), QStringLiteral("Zwei"));
    EXPECT_EQ(e.Protection(), flags);

    // Merged text keeps every character, also those outside Windows-1252.
    const QString wide = QStringLiteral("\u0141\u00F3d\u017A \u20AC \u2713");
    e.MergeFields([&](const QString&, const QString&, QString& text) { text = wide; });
    EXPECT_EQ(InlineText(e.Doc().sections[0].body[0].par.items[0].content), wide);
    EXPECT_EQ(LoadNative(SaveNative(e.Doc())), e.Doc()) << "and keeps them through the native format";
    // One step takes back all of the last run and gives the texts of the second one, not those the
    // document was loaded with.
    ASSERT_TRUE(e.Undo());
    EXPECT_EQ(InlineText(e.Doc().sections[0].body[0].par.items[0].content), QStringLiteral("Zwei"))
        << "a merge run is one undo step";
}

// The document is saved after each command, and undo and redo have to arrive at these same states
// byte for byte.
TEST(EditorUndo, TypingBoldTableUndoneInThreeStepsAndRedone)
{
    EditorCore e;
    const QByteArray start = SaveNative(e.Doc());
    // Three separate calls that undo later treats as one step: typing that follows on directly is
    // joined.
    for (QChar c : QStringLiteral("abc"))
        ASSERT_TRUE(e.TypeText(QString(c)));
    const QByteArray typed = SaveNative(e.Doc());
    e.SelectAll();
    ASSERT_TRUE(e.ToggleStyle(csBold));
    const QByteArray bolded = SaveNative(e.Doc());
    // Drops the selection first, so the table goes behind "abc" and does not meet selected text.
    // Moving and selecting are no undo steps of their own.
    e.MoveDocEnd();
    ASSERT_TRUE(e.InsertTable(2, 2));
    const QByteArray tabled = SaveNative(e.Doc());
    EXPECT_EQ(e.Doc().sections[0].body[1].table.rows.size(), 2u);
    EXPECT_TRUE(e.Modified());

    // The states in the order undo reaches them; the fourth undo has nothing left and returns
    // false.
    const QByteArray steps[] = {bolded, typed, start};
    for (const QByteArray& expected : steps) {
        ASSERT_TRUE(e.Undo());
        EXPECT_EQ(SaveNative(e.Doc()), expected);
    }
    EXPECT_FALSE(e.Undo());
    // Redo walks the same states forwards up to the table and is then used up as well.
    for (const QByteArray& expected : {typed, bolded, tabled}) {
        ASSERT_TRUE(e.Redo());
        EXPECT_EQ(SaveNative(e.Doc()), expected);
    }
    EXPECT_FALSE(e.Redo());
}

// Each case edits an empty document and is judged by its plain text.
TEST(EditorTyping, EditsByTable)
{
    // A paragraph break counts as one cursor step. In "delete across paragraphs" the cursor goes
    // between "c" and "d", and three selecting steps take "c", the break and "b", which leaves
    // "ad". In "replace selection" two steps take "bc" out of "abcd". In "line" the text of the
    // current paragraph gives way: an empty paragraph, the line and the paragraph with "x" remain.
    struct Case {
        const char* what;
        std::function<void(EditorCore&)> act;
        QString text;
    } cases[] = {
        {"type", [](EditorCore& e) { e.TypeText("Hallo Welt"); }, "Hallo Welt"},
        {"backspace", [](EditorCore& e) { e.TypeText("Hallo"); e.Backspace(); }, "Hall"},
        {"delete forward", [](EditorCore& e) { e.TypeText("Hallo"); e.MoveHome(); e.DeleteForward(); }, "allo"},
        {"return splits", [](EditorCore& e) { e.TypeText("ab"); e.MoveLeft(); e.NewParagraph(); }, "a\r\nb"},
        {"backspace joins", [](EditorCore& e) { e.TypeText("ab"); e.MoveLeft(); e.NewParagraph(); e.Backspace(); }, "ab"},
        {"replace selection", [](EditorCore& e) { e.TypeText("abcd"); e.MoveLeft(); e.MoveLeft(true); e.MoveLeft(true); e.TypeText("X"); }, "aXd"},
        {"delete across paragraphs", [](EditorCore& e) { e.TypeText("ab"); e.NewParagraph(); e.TypeText("cd"); e.MoveLeft(); e.MoveLeft(true); e.MoveLeft(true); e.MoveLeft(true); e.DeleteSelection(); }, "ad"},
        {"selected text", [](EditorCore& e) { e.TypeText("ab"); e.NewParagraph(); e.TypeText("cd"); e.SelectAll(); e.TypeText(e.SelectedText() == "ab\r\ncd" ? "ok" : "falsch"); }, "ok"},
        {"line", [](EditorCore& e) { e.TypeText("weg"); e.InsertHorizontalLine(); e.TypeText("x"); }, "\r\n\r\nx"},
    };
    for (const Case& c : cases) {
        EditorCore e;
        c.act(e);
        EXPECT_EQ(CoreBodyText(e), c.text) << c.what;
    }
}

TEST(EditorTyping, PendingStyleAppliesToWhatIsTypedNext)
{
    EditorCore e;
    e.TypeText("a");
    // Nothing is selected, so the style is kept for the next text. The "a" already typed stays
    // plain, and "b" starts a run of its own.
    e.ToggleStyle(csItalic);
    e.TypeText("b");
    const auto& items = e.Doc().sections[0].body[0].par.items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].attr.style, 0);
    EXPECT_EQ(items[1].attr.style, int(csItalic));
    EXPECT_EQ(items[1].text, QStringLiteral("b"));
}

TEST(EditorClipboard, NativeSelectionPastesBackWithItsFormats)
{
    EditorCore e;
    e.TypeText("eins");
    e.SelectAll();
    e.ToggleStyle(csBold);
    e.MoveDocEnd();
    e.NewParagraph();
    e.TypeText("zwei");
    e.SelectAll();
    // The selection spans two paragraphs, so the copied text has to carry the break along with the
    // formats.
    const QByteArray native = e.SelectionAsNativeText();
    // The native, RTF and HTML texts below go through the same InsertFormatted call, which gets
    // nothing but the bytes and has to tell them apart by their content.
    ASSERT_TRUE(native.startsWith(kNativeMarker));
    EditorCore other;
    other.TypeText("Anfang ");
    ASSERT_TRUE(other.InsertFormatted(native));
    // The first pasted paragraph continues the line at the cursor and the second begins a new one.
    // The bold run stays separate from "Anfang " and so is item 1.
    EXPECT_EQ(CoreBodyText(other), QStringLiteral("Anfang eins\r\nzwei"));
    EXPECT_EQ(other.Doc().sections[0].body[0].par.items[1].attr.style, int(csBold));
    ASSERT_TRUE(other.InsertFormatted("{\\rtf1 {\\b fett}}"));
    EXPECT_EQ(CoreBodyText(other), QStringLiteral("Anfang eins\r\nzweifett"));
    // Again the first paragraph joins the current line; no empty paragraph is added after the last
    // one.
    ASSERT_TRUE(other.InsertFormatted("<html><body><p>a</p><p>b</p></body></html>"));
    EXPECT_EQ(CoreBodyText(other), QStringLiteral("Anfang eins\r\nzweifetta\r\nb"));
}

TEST(EditorFind, FindReplaceAndReplaceAll)
{
    EditorCore e;
    e.TypeText("Der Hund und der Hund");
    e.NewParagraph();
    e.TypeText("hund");
    // Typing ended in the second paragraph, so the search is sent back to the front to meet the
    // first "Hund".
    e.MoveDocStart();
    ASSERT_TRUE(e.Find("Hund", true));
    EXPECT_EQ(e.SelectedText(), QStringLiteral("Hund"));
    // Either end of the selection may be the cursor, so the smaller offset is its start: 4, after
    // "Der ".
    EXPECT_EQ(std::min(e.Cursor().offset, e.Anchor().offset), 4);
    ASSERT_TRUE(e.ReplaceSelection("Kater"));
    EXPECT_EQ(CoreBodyText(e), QStringLiteral("Der Kater und der Hund\r\nhund"));
    EXPECT_FALSE(e.Find("Katze"));
    // Case is ignored by default: "hund" finds "Hund" in the first paragraph and "hund" in the
    // second. The new text goes in as written.
    EXPECT_EQ(e.ReplaceAll("hund", "Maus"), 2);
    EXPECT_EQ(CoreBodyText(e), QStringLiteral("Der Kater und der Maus\r\nMaus"));
    ASSERT_TRUE(e.Undo());
    EXPECT_EQ(CoreBodyText(e), QStringLiteral("Der Kater und der Hund\r\nhund"));
    // The three places are the word "und" and the endings of "Hund" and "hund"; the last argument
    // limits the replacement to the first.
    EXPECT_EQ(e.ReplaceAll("und", "UND", false, true), 1) << "whole words only";
}

TEST(EditorTables, CommandsChangeTheTable)
{
    // Writes the tables as text: cells per row with commas, tables with a bar between them.
    // "3|3,3" is one table with a single row of three cells and another with two such rows.
    auto rowsCols = [](const EditorCore& e) {
        QStringList out;
        for (const Block& b : e.Doc().sections[0].body)
            if (b.kind == Block::Tab) {
                QStringList rows;
                for (const Row& r : b.table.rows)
                    rows << QString::number(r.cells.size());
                out << rows.join(",");
            }
        return out.join("|");
    };
    // InsertTable leaves the cursor in the first cell, and the commands work from there, so
    // splitting or combining cells changes the first row. Combining downwards keeps the number of
    // cells in each row. MoveCell counts from the current cell: after (2, 2) the cursor is in the
    // last row, and one more row down fails.
    struct Case {
        const char* what;
        std::function<bool(EditorCore&)> act;
        QString shape;
    } cases[] = {
        {"insert", [](EditorCore&) { return true; }, "3,3,3"},
        {"delete row", [](EditorCore& e) { return e.DeleteRows(); }, "3,3"},
        {"delete column", [](EditorCore& e) { return e.DeleteColumns(); }, "2,2,2"},
        {"split cell", [](EditorCore& e) { return e.SplitCells(2); }, "4,3,3"},
        {"combine horizontal", [](EditorCore& e) { return e.CombineCellsHorizontal(2); }, "2,3,3"},
        {"combine vertical", [](EditorCore& e) { return e.CombineCellsVertical(2); }, "3,3,3"},
        {"copy row", [](EditorCore& e) { return e.CopyRowAfter(); }, "3,3,3,3"},
        {"split table", [](EditorCore& e) { e.MoveCell(1, 0); return e.SplitTable(); }, "3|3,3"},
        {"cell moves", [](EditorCore& e) { return e.MoveCell(2, 2) && !e.MoveCell(1, 0) && e.TypeText("z"); }, "3,3,3"},
    };
    for (const Case& c : cases) {
        EditorCore e;
        ASSERT_TRUE(e.InsertTable(3, 3));
        EXPECT_TRUE(c.act(e)) << c.what;
        EXPECT_EQ(rowsCols(e), c.shape) << c.what;
    }
    EditorCore e;
    e.InsertTable(1, 3);
    // The text width is 11906 - 2 * 1440 = 9026, which three does not divide; adding up the cells
    // shows that the rest is not lost to rounding.
    int sum = 0;
    for (const Cell& c : e.Doc().sections[0].body[1].table.rows[0].cells)
        sum += AttrValue(c.attrs, COLWIDTH);
    EXPECT_EQ(sum, 11906 - 2 * 1440) << "the cells fill the text width";
    EXPECT_TRUE(e.CombineCellsVertical(2) == false) << "one row only";
    // Deleting the only row takes the whole table away. The cursor ends up outside, and the
    // paragraphs before and after the table remain as two blocks.
    EXPECT_TRUE(e.DeleteRows());
    EXPECT_FALSE(e.InTable());
    EXPECT_EQ(e.Doc().sections[0].body.size(), 2u);
}

TEST(EditorTables, ResizingACellAllRowsOrOne)
{
    // The widths of the table in block 1, cells with commas and rows with a bar.
    auto widths = [](const EditorCore& e) {
        QStringList rows;
        for (const Row& r : e.Doc().sections[0].body[1].table.rows) {
            QStringList w;
            for (const Cell& c : r.cells)
                w << QString::number(AttrValue(c.attrs, COLWIDTH));
            rows << w.join(",");
        }
        return rows.join("|");
    };
    // Two cells share 9026 twips, 4513 each. Setting the first to 4000 gives its neighbour 9026 -
    // 4000 = 5026. 144 is the smallest width: 50 is raised to it, and 20000 is cut to 9026 - 144 =
    // 8882 so that the neighbour keeps that much. The last cell has no neighbour to take from, so
    // 6000 makes the row wider. With single set, the second row stays as it was.
    const struct {
        int cell, width;
        bool single;
        const char* expect;
    } cases[] = {
        {0, 4000, false, "4000,5026|4000,5026"},
        {0, 4000, true, "4000,5026|4513,4513"},
        {0, 50, false, "144,8882|144,8882"},
        {0, 20000, false, "8882,144|8882,144"},
        {1, 6000, false, "4513,6000|4513,6000"},
    };
    for (const auto& c : cases) {
        EditorCore e;
        ASSERT_TRUE(e.InsertTable(2, 2));
        ASSERT_TRUE(e.ResizeCell(0, 1, 0, c.cell, c.width, c.single));
        EXPECT_EQ(widths(e), QString::fromLatin1(c.expect)) << c.cell << " " << c.width;
        // Resizing is one undo step, also when it changed both rows.
        EXPECT_TRUE(e.Undo());
        EXPECT_EQ(widths(e), QStringLiteral("4513,4513|4513,4513"));
        EXPECT_FALSE(e.ResizeCell(0, 0, 0, 0, 100, false)) << "block 0 is no table";
    }
}

} // namespace
} // namespace wp
