// Word-processor layer: the editing engine behind the editor widget. It owns
// a document and a cursor with a selection anchor and performs every change
// the editor makes (typing, deleting, character styles, tables, clipboard
// texts, find and replace, the merge run) under the protection rules of the
// form mode, with undo and redo by snapshots. No widgets; UI thread only.
#pragma once

#include "platform/ui/wp/Document.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace wp {

// A place in the text: a paragraph (in the body or a header/footer of a
// section, directly or in a table cell one level deep) and a character
// offset in its items (fields count their content, pictures, text objects
// and lines one character). At the edge of an edit field `inField` says
// whether the place is inside it.
struct TextPos {
    int section = 0;
    int part = -1;      // -1 the body, else the index in Section::headers
    int block = 0;      // block of the part
    int row = -1;       // >= 0: inside the table of `block`
    int cell = -1;
    int cellBlock = 0;  // paragraph of the cell
    int offset = 0;
    bool inField = false;
    bool SameParagraph(const TextPos& o) const
    {
        return section == o.section && part == o.part && block == o.block && row == o.row &&
               cell == o.cell && cellBlock == o.cellBlock;
    }
    bool operator==(const TextPos&) const = default;
};

// Protection flags of the editor.
enum ProtectFlag : int {
    ppProtected = 1,               // protected text stays unchanged
    ppHidden = 2,                  // hidden text stays unchanged
    ppInvisible = 4,               // invisible text (hidden in a hidden field) stays unchanged
    ppAllExceptForEditFields = 8,  // only the content of edit fields can change
    ppIsInsertpoint = 16,          // the edges of edit fields are insert points of their own
};

class EditorCore {
public:
    EditorCore();

    // The document; after changing it directly call Reset.
    Document& Doc() { return doc_; }
    const Document& Doc() const { return doc_; }
    // Replaces the document, puts the cursor at the start of the body,
    // clears undo and redo and the modified flag.
    void SetDocument(Document doc);
    void Reset();

    bool Modified() const { return modified_; }
    void SetModified(bool on) { modified_ = on; }

    int Protection() const { return protection_; }
    void SetProtection(int flags) { protection_ = flags; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool on) { readOnly_ = on; }
    // Form mode edits the body only; headers and footers are locked.
    bool HeadersLocked() const { return headersLocked_; }
    void SetHeadersLocked(bool on) { headersLocked_ = on; }

    // Cursor and selection. The selection runs from the anchor to the cursor
    // inside one paragraph or across body-level paragraphs of one part.
    const TextPos& Cursor() const { return cursor_; }
    const TextPos& Anchor() const { return anchor_; }
    void SetCursor(const TextPos& pos, bool keepAnchor = false);
    bool HasSelection() const { return !(cursor_ == anchor_) && !SameSpot(cursor_, anchor_); }
    void SelectAll();
    void Collapse() { anchor_ = cursor_; }
    // Cursor moves: characters, paragraph start and end, document start and
    // end, the next paragraph; `select` extends the selection.
    void MoveLeft(bool select = false);
    void MoveRight(bool select = false);
    void MoveHome(bool select = false);
    void MoveEnd(bool select = false);
    void MoveDocStart(bool select = false);
    void MoveDocEnd(bool select = false);
    void MoveUpParagraph(bool select = false);
    void MoveDownParagraph(bool select = false);

    // The plain text of the selection (paragraphs joined by "\r\n").
    QString SelectedText() const;
    // The selection as a native text (one section holding the selected
    // blocks, partial paragraphs cut); empty without a selection.
    QByteArray SelectionAsNativeText() const;

    // Editing. Each answers false and changes nothing when the protection,
    // the form mode or a read-only editor forbids the change.
    bool TypeText(const QString& text);       // replaces the selection
    bool Backspace();
    bool DeleteForward();
    bool DeleteSelection();
    bool NewParagraph();                      // Return
    // Inserts a text of any format at the cursor, replacing the selection:
    // native, RTF and HTML keep their formats, plain text becomes lines.
    // `format` as LoadDocument takes it ("AUTO": detected).
    bool InsertFormatted(const QByteArray& text, const QString& format = QStringLiteral("AUTO"));
    bool InsertDocument(const Document& part);
    // Plain text at the cursor, replacing the selection: its lines become
    // paragraphs and take the attributes at the cursor, as typed text does.
    bool InsertPlainText(const QString& text);

    // Character style bits over the selection (or for what is typed next):
    // toggled on when any selected character lacks them, else off.
    bool ToggleStyle(int styleBits);
    bool SetCharFont(const QString& font);
    bool SetCharSize(int size);   // points × 100
    bool SetCharColor(int color); // 0xRRGGBB
    // Character attributes of the selection (or for what is typed next).
    bool ApplyCharAttr(const std::function<void(CharAttr&)>& change);
    // Paragraph attribute of the paragraphs under the selection; any change
    // of those paragraphs (tab stops, style name).
    bool SetParAttr(int code, int value);
    bool ApplyParagraphs(const std::function<void(Paragraph&)>& change);
    CharAttr CurrentAttr() const; // the attributes at the cursor
    int CurrentParAttr(int code, int fallback = 0) const;

    // Objects at the cursor.
    bool InsertInline(const Inline& item);
    bool InsertPicture(std::shared_ptr<Picture> picture);
    bool InsertEditField(const QString& name, const QString& text = {});
    // The current paragraph's text is removed; a paragraph holding a
    // horizontal line (both parameters 0) and an empty paragraph follow it.
    bool InsertHorizontalLine();
    // A new section at the cursor: the cursor's body paragraph is split
    // there and the part from the cursor on starts a section of its own on a
    // new page, with the page size, margins and headers and footers of the
    // section it leaves (a first-page header stays with the first page). In
    // an empty document nothing is split (its section is the new one). False
    // in a table, a header or footer, in form mode or read-only.
    bool StartSection();
    bool InsertTextObject(const QString& name, const QString& params, const QString& source);
    // A bookmark or a hyperlink around the selection (at the cursor an
    // empty bookmark, a hyperlink showing its target).
    bool InsertBookmark(const QString& name);
    bool InsertHyperlink(const QString& target, const QString& text = {});

    // The picture selected (the one character of the selection, or the
    // character after the cursor); nullptr when none.
    Picture* SelectedPicture();
    // The image menu's positions: 1 as a character, 2 in the paragraph with
    // automatic wrap, 3 in the paragraph wrapped on both sides, 4 fixed on
    // the page without wrap, 5 fixed on the page wrapped on both sides.
    bool SetPicturePosition(int tag);
    bool TogglePictureUnderText();
    bool RotatePicture();   // + 90 degrees
    // Writes the selected picture's bytes to a file (its own extension is
    // the caller's filter). False without a picture or when writing fails.
    bool SavePictureAs(const QString& fileName);
    // Attribute of the cursor's table cell (TextRotation, VertAlignment,
    // COLWIDTH, ...); false outside a table.
    bool SetCellAttr(int code, int value);
    // Applies `change` to the document as one undo step (not in form mode,
    // not read-only): for the dialogs' section, style and header changes.
    bool Modify(const std::function<void(Document&)>& change);

    // Tables. InsertTable puts a table of rows × cols empty cells (equal
    // widths over the text width) after the cursor's paragraph, which is
    // split at the cursor; the cursor goes into the first cell.
    bool InsertTable(int rows, int cols);
    bool InTable() const { return cursor_.row >= 0; }
    bool DeleteRows();     // the cursor's row; the table goes with its last row
    bool DeleteColumns();  // the cursor's column
    bool SplitCells(int parts = 2);
    bool CombineCellsHorizontal(int count = 2);
    bool CombineCellsVertical(int count = 2);
    bool SplitTable();     // the rows from the cursor's row on become a new table
    bool CopyRowAfter();   // a copy of the cursor's row (empty cells) after it
    // Return in a table row breaks the table there (SplitTable with an empty
    // paragraph between the two parts).
    bool BreakTable();
    // Sets the width of a cell of the body table at `block` of `section`:
    // of that cell in every row, or with `singleCell` only in `row`. The
    // next cell of the row gives or takes the difference (the table keeps
    // its width); the last cell changes the table's width. Widths stay at
    // least 144 twips. One undo step.
    bool ResizeCell(int section, int block, int row, int cell, int width, bool singleCell);
    // Spreadsheet-like moves between cells; false at the table's edge.
    bool MoveCell(int dRow, int dCol);

    // Fields. The name of the edit field holding the cursor (empty when
    // none). NextEditField moves to the start of the next edit field after
    // the cursor (wrapping to the first); GotoFirstField puts the cursor at
    // the start of the body and then into the first edit field, if any.
    QString CurrentEditField() const;
    bool NextEditField();
    bool GotoFirstField();

    // The merge run: protection off, `resolve` called for every merge field
    // (headers and footers included) with its name, old text and the text
    // to set (starting as the old text); protection restored. An exception
    // of `resolve` empties that field. Answers the number of fields.
    using MergeResolver = std::function<void(const QString& name, const QString& old, QString& text)>;
    int MergeFields(const MergeResolver& resolve);

    // Find and replace in the bodies, from the cursor on; a found text
    // becomes the selection. ReplaceAll answers the number of replacements.
    bool Find(const QString& text, bool caseSensitive = false, bool wholeWord = false);
    bool ReplaceSelection(const QString& with);
    int ReplaceAll(const QString& text, const QString& with, bool caseSensitive = false,
                   bool wholeWord = false);

    // Undo and redo. Consecutive typing is one step.
    bool CanUndo() const { return !undo_.empty(); }
    bool CanRedo() const { return !redo_.empty(); }
    bool Undo();
    bool Redo();

    // Every body paragraph in reading order (table cells included).
    std::vector<TextPos> BodyParagraphs() const;
    // The paragraph at a place (nullptr when the place is not valid).
    const Paragraph* ParagraphAt(const TextPos& p) const;
    Paragraph* ParagraphAt(const TextPos& p);
    // The character length of a paragraph's items.
    static int ItemsLength(const std::vector<Inline>& items);
    // Text of a paragraph with one character per position (objects as U+FFFC).
    static QString FlatText(const std::vector<Inline>& items);

    // Called after every change of the document (for relayout and repaint).
    std::function<void()> onChanged;

private:
    struct Snapshot {
        Document doc;
        TextPos cursor, anchor;
    };
    bool SameSpot(const TextPos& a, const TextPos& b) const;
    bool Editable() const;
    bool CanChangeRange(const TextPos& from, const TextPos& to) const;
    bool CanInsertAt(const TextPos& p) const;
    void Save(bool typing = false);
    void Changed();
    std::vector<Block>* PartBlocks(int section, int part);
    const std::vector<Block>* PartBlocks(int section, int part) const;
    std::vector<Block>* BlocksOf(const TextPos& p); // the paragraph's block list
    int BlockIndexOf(const TextPos& p) const { return p.row >= 0 ? p.cellBlock : p.block; }
    void Ordered(TextPos& a, TextPos& b) const;
    bool DeleteRange(TextPos a, TextPos b); // no checks, no undo step
    Table* CurrentTable();
    template <class Fn> bool ApplyToSelection(Fn fn);
    int TextWidth() const;

    Document doc_;
    TextPos cursor_, anchor_;
    int protection_ = ppProtected | ppHidden | ppInvisible;
    bool readOnly_ = false;
    bool headersLocked_ = false;
    bool modified_ = false;
    bool lastWasTyping_ = false;
    CharAttr pendingAttr_;
    bool hasPending_ = false;
    std::vector<Snapshot> undo_, redo_;
};

} // namespace wp
