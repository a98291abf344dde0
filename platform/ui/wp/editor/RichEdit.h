// Word-processor layer: the editor widget. It shows a document's pages
// (centred, with gaps, in page layout or normal view, zoomed), forwards keys
// and mouse to the editing engine and offers the hooks the program attaches
// to: completed words, clicks, field moves, presses on objects, keys before
// they are typed and a one-shot timer. Spell checking runs through an
// attached checker (F7 opens the check dialog through the dialog host).
#pragma once

#include "platform/ui/wp/Layout.h"
#include "platform/ui/wp/editor/EditorCore.h"

#include <QAbstractScrollArea>
#include <QTimer>

#include <functional>
#include <memory>

namespace wp {

class SpellChecker;

enum class ZoomMode { Fixed, PageWidth, WholePage };

struct ViewOptions {
    bool showParagraphMarks = false; // also line breaks
    bool showTabs = false;
    bool showSpaces = false;         // also hard spaces
    bool showGridlines = false;
    bool showBookmarks = false;
    bool showInsertPoints = false;   // "[" and "]" in red around edit fields
    bool pageLayout = true;          // false: normal view
};

struct EditorHooks {
    // A word was completed by the character typed after it.
    std::function<void(const QString& word)> wordComplete;
    std::function<void()> click;
    // The mouse over a merge field (empty name: over none).
    std::function<void(const QString& name)> mouseOverField;
    // The cursor entered an edit field (name) or left it (empty name).
    std::function<void(const QString& name)> editFieldChanged;
    // A press on a text object, hyperlink or picture: the item and the
    // button; answering true keeps the press from the editor.
    std::function<bool(const Inline& item, Qt::MouseButton button)> objectPressed;
    // Every key before it is handled: may change `text` (replace) or answer
    // false (drop). Ctrl+B, Ctrl+I and Ctrl+U arrive with their key codes and
    // the Control modifier, never as a tab character.
    std::function<bool(int key, Qt::KeyboardModifiers mods, QString& text)> keyTyped;
    std::function<void()> timer;
};

class RichEdit : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit RichEdit(QWidget* parent = nullptr);
    ~RichEdit() override;

    EditorCore& Core() { return core_; }
    const Document& Doc() const { return core_.Doc(); }
    // Replaces the document and lays it out; unmodified afterwards.
    void SetDocument(Document doc);
    // Loads and saves by format name ("AUTO", "WPTOOLS", "RTF", "HTML", "ANSI").
    void LoadFromText(const QByteArray& text, const QString& format = QStringLiteral("AUTO"));
    QByteArray SaveToText(const QString& format = QStringLiteral("WPTOOLS")) const;
    // Files: remembers the name; the save format follows the extension.
    void LoadFromFile(const QString& fileName);
    void SaveToFile(const QString& fileName);
    QString LastFileName() const { return fileName_; }
    void SetLastFileName(const QString& name) { fileName_ = name; }
    bool Modified() const { return core_.Modified(); }
    void SetModified(bool on) { core_.SetModified(on); }

    EditorHooks& Hooks() { return hooks_; }
    // The layout's page-background and text-object hooks (screen painting);
    // print and PDF paths pass the same hooks to their own layouts.
    void SetPaintHooks(PaintHooks hooks);
    const PaintHooks& PaintHooksNow() const { return layout_->Hooks(); }
    // Starts the one-shot timer that calls Hooks().timer.
    void StartTimer(int milliseconds);

    // View.
    const ViewOptions& View() const { return view_; }
    void SetView(const ViewOptions& view);
    // Zoom in per cent (fixed); page width and whole page follow the window.
    void SetZoom(int percent);
    void SetZoomMode(ZoomMode mode);
    int Zoom() const { return zoom_; }
    ZoomMode ZoomModeNow() const { return zoomMode_; }

    // Form mode: protection adds "all except edit fields" and "insert
    // point", Tab goes to the next edit field, headers and footers locked.
    void SetFormMode(bool on);
    bool FormMode() const { return formMode_; }
    void SetReadOnly(bool on) { core_.SetReadOnly(on); }
    bool GotoFirstField() { return core_.GotoFirstField(); }

    // Automatic hyphenation of every paragraph (off: only paragraphs with
    // their `Hyphenation` attribute).
    void SetHyphenation(bool on);
    bool HyphenationOn() const { return hyphenation_; }
    // The hyperlink target under the mouse (drawn red), empty for none.
    QString HotHyperlink() const { return hotLink_; }

    // F6: the single-cell resizing of tables.
    bool SingleCellResizing() const { return singleCell_; }

    // Spell checking: the live checker (not owned; nullptr for none).
    void SetSpellChecker(SpellChecker* checker);
    // The misspelled words of the body paragraphs, in reading order (what
    // the red wavy lines mark).
    QStringList MisspelledWords() const;
    // F7: walks the misspelled words with the check dialog.
    void CheckSpelling();

    // Clipboard.
    void Cut();
    void Copy();
    void Paste();
    // Whether the clipboard holds something Paste takes.
    bool CanPaste() const;

    // Status values.
    int CurrentPage() const;
    int PageCount() const;
    int WordCount() const;
    int LineCount() const;

    // Lays out again after a change and repaints.
    void Reformat();
    // Scrolls so that the cursor's line shows (a command that moved it to
    // another page, as the keys do after every step).
    void KeepCursorInSight();
    // Where page `page` (from 0) lies, in viewport pixels; empty when there
    // is no such page.
    QRect PageRect(int page) const;

signals:
    void changed();

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    bool focusNextPrevChild(bool) override { return false; }

private:
    // The caret's page (from 0) and its rectangle there in twips; false in a
    // header or footer.
    bool CaretOnPage(const TextPos& pos, int* page, QRectF* rect) const;
    bool CaretPixels(const TextPos& pos, QRectF* rect) const;
    bool HitPixels(const QPoint& pt, TextPos* pos) const;
    void PaintOverlay(QPainter& p);
    void AfterChange();
    void UpdateScrollBars();
    double Scale() const; // device pixels per twip
    void NotifyField();
    bool HandleTyped(const QString& text);

    EditorCore core_;
    std::unique_ptr<Layout> layout_;
    EditorHooks hooks_;
    ViewOptions view_;
    QString fileName_;
    int zoom_ = 100;
    ZoomMode zoomMode_ = ZoomMode::Fixed;
    bool formMode_ = false;
    bool singleCell_ = false;
    int savedProtection_ = 0;
    SpellChecker* spell_ = nullptr;
    QString lastField_;
    QString hotField_;
    bool dragging_ = false;
    struct CellDrag {
        int page = -1, section = 0, block = 0, row = 0, cell = 0;
        double startX = 0;
    } cellDrag_;
    bool hyphenation_ = false;
    QString hotLink_;
    QTimer timer_;
};

} // namespace wp
