// The word-processor layout against the size of a text: texts read from
// HTML or RTF (outside the timing) laid out into pages, and laid out and
// painted, for the shapes that make line breaking and page breaking work
// hardest (one long line of words or of one word, in a paragraph, <pre> or
// a list item, a long list, a paragraph of links, a line of tabs to stops
// with leaders, a table row taller than many pages), each at four sizes
// growing by two, beside a text of ordinary paragraphs. The layout is
// linear where a shape's rate (bytes per second) stays flat across its
// sizes.
#include "bench/BenchGui.h"
#include "platform/ui/wp/Layout.h"
#include "platform/ui/wp/RtfFormat.h"
#include "platform/ui/wp/html/HtmlFormat.h"

#include <QImage>
#include <QPainter>

#include <iterator>
#include <string>

#include <benchmark/benchmark.h>

namespace {

// About `bytes` bytes of words, blanks between them.
QByteArray LayoutBenchWords(qsizetype bytes)
{
    static const char* const words[] = {"Adresse ", "Muster ", "Stadt ", "und ", "Herr ", "Briefe ", "an ",
                                        "die ",     "Firma ",  "zwei ",  "Zeile "};
    QByteArray out;
    out.reserve(bytes + 16);
    for (size_t i = 0; out.size() < bytes; ++i)
        out += words[i % std::size(words)];
    return out;
}

// A text of shape `kind` of about `bytes` bytes, as HTML or RTF.
QByteArray LayoutBenchText(const std::string& kind, qsizetype bytes)
{
    if (kind == "paragraphs") {   // paragraphs of about 400 bytes
        QByteArray page = "<html><body>";
        while (page.size() < bytes)
            page += "<p>" + LayoutBenchWords(400) + "</p>\n";
        return page + "</body></html>";
    }
    if (kind == "p_line")   // one paragraph, one line of text before the layout breaks it
        return "<html><body><p>" + LayoutBenchWords(bytes) + "</p></body></html>";
    if (kind == "p_word")   // one paragraph of one word without a blank
        return "<html><body><p>" + QByteArray(bytes, 'x') + "</p></body></html>";
    if (kind == "pre_line")   // one preformatted line
        return "<html><body><pre>" + LayoutBenchWords(bytes) + "</pre></body></html>";
    if (kind == "li_line")   // one list item of one line
        return "<html><body><ul><li>" + LayoutBenchWords(bytes) + "</li></ul></body></html>";
    if (kind == "pre_word")   // one preformatted line without a blank
        return "<html><body><pre>" + QByteArray(bytes, 'x') + "</pre></body></html>";
    if (kind == "li_word")   // one list item of one word
        return "<html><body><ul><li>" + QByteArray(bytes, 'x') + "</li></ul></body></html>";
    if (kind == "links")   // one paragraph of links (double underlined)
        return "<html><body><p>" + QByteArray("<a href=\"#z\">Ziel</a> ").repeated(bytes / 20) + "</p></body></html>";
    if (kind == "tabs_rtf") {   // one paragraph of tabs to a stop with a dotted leader
        QByteArray rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard\\tqr\\tldot\\tx4000\\tqr\\tldot\\tx8000 ";
        while (rtf.size() < bytes)
            rtf += "Name\\tWert\\tx ";
        return rtf + "\\par}";
    }
    if (kind == "list_items") {   // a list of items of about 100 bytes
        QByteArray page = "<html><body><ol>";
        while (page.size() < bytes)
            page += "<li>" + LayoutBenchWords(100) + "</li>\n";
        return page + "</ol></body></html>";
    }
    if (kind == "tall_row_html") {   // one table row: a cell of paragraphs beside a short one
        QByteArray page = "<html><body><table><tr><td>kurz</td><td>";
        while (page.size() < bytes)
            page += "<p>" + LayoutBenchWords(200) + "</p>\n";
        return page + "</td></tr></table></body></html>";
    }
    if (kind == "tall_row_rtf") {   // the same as RTF
        QByteArray rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\trowd\\cellx3000\\cellx9000\\intbl kurz\\cell ";
        while (rtf.size() < bytes)
            rtf += LayoutBenchWords(200) + "\\par\n";
        return rtf + "\\cell\\row}";
    }
    return {};
}

void BM_Layout(benchmark::State& state, const std::string& kind)
{
    const QByteArray text = LayoutBenchText(kind, state.range(0));
    const wp::Document doc = kind.ends_with("_rtf") ? wp::LoadRtf(text) : wp::LoadHtml(text);
    int pages = 0, lines = 0;
    for (auto _ : state) {
        wp::Layout layout(doc);
        layout.Update();
        pages = layout.PageCount();
        lines = layout.LineCount();
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["pages"] = pages;
    state.counters["lines"] = lines;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

// The same, with every page painted (at 24 dpi into one small image).
void BM_LayoutAndPaint(benchmark::State& state, const std::string& kind)
{
    const QByteArray text = LayoutBenchText(kind, state.range(0));
    const wp::Document doc = kind.ends_with("_rtf") ? wp::LoadRtf(text) : wp::LoadHtml(text);
    QImage image(200, 280, QImage::Format_RGB32);
    for (auto _ : state) {
        wp::Layout layout(doc);
        layout.Update();
        QPainter painter(&image);
        for (int p = 0; p < layout.PageCount(); ++p)
            layout.PaintPage(painter, p, image.rect(), 24, 24, wp::PaintMode::Screen);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

#define LAYOUT_BENCH(fn, kind)                                                                              \
    BENCHMARK_CAPTURE(fn, kind, std::string(#kind))                                                         \
        ->Arg(128 * 1024)                                                                                   \
        ->Arg(256 * 1024)                                                                                   \
        ->Arg(512 * 1024)                                                                                   \
        ->Arg(1024 * 1024)                                                                                  \
        ->Unit(benchmark::kMillisecond)

LAYOUT_BENCH(BM_Layout, paragraphs);
LAYOUT_BENCH(BM_Layout, p_line);
LAYOUT_BENCH(BM_Layout, p_word);
LAYOUT_BENCH(BM_Layout, pre_line);
LAYOUT_BENCH(BM_Layout, pre_word);
LAYOUT_BENCH(BM_Layout, li_line);
LAYOUT_BENCH(BM_Layout, li_word);
LAYOUT_BENCH(BM_Layout, list_items);
LAYOUT_BENCH(BM_Layout, links);
LAYOUT_BENCH(BM_Layout, tabs_rtf);
LAYOUT_BENCH(BM_Layout, tall_row_html);
LAYOUT_BENCH(BM_Layout, tall_row_rtf);
LAYOUT_BENCH(BM_LayoutAndPaint, paragraphs);
LAYOUT_BENCH(BM_LayoutAndPaint, p_word);
LAYOUT_BENCH(BM_LayoutAndPaint, links);
LAYOUT_BENCH(BM_LayoutAndPaint, tabs_rtf);
LAYOUT_BENCH(BM_LayoutAndPaint, tall_row_html);

} // namespace

int main(int argc, char** argv)
{
    return RunGuiBenchmarks(argc, argv);
}
