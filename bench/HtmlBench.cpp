// The HTML reader: load time and memory against the size of a page, for the
// shapes of page that make a browser's tree builder and style matching work
// hardest (deep nesting, many formatting elements reopened in every
// paragraph, end tags that match nothing, a tag of many attributes, selectors
// that try every ancestor or sibling, many rules for many elements, a page
// of ordinary rules), each at three sizes growing by four, beside a flat
// page of paragraphs. The reader
// is linear when a shape's rate (bytes per second) and memory per byte stay
// flat across its sizes. A pasted page (wp::LoadHtml without a folder): no file is read.
#include "bench/BenchGui.h"
#include "platform/ui/wp/html/HtmlFormat.h"
#include "platform/ui/wp/html/HtmlTree.h"


#include <malloc.h>
#include <string>

#include <benchmark/benchmark.h>

namespace {

QByteArray HtmlBenchRepeat(const QByteArray& piece, int n)
{
    return piece.repeated(n);
}

// A page of shape `kind` and about `n` elements.
QByteArray HtmlBenchPage(const std::string& kind, int n)
{
    if (kind == "flat")   // n paragraphs of one letter
        return "<html><body>" + HtmlBenchRepeat("<p>x</p>\n", n) + "</body></html>";
    if (kind == "nested_font") {   // formatting elements of distinct attributes
        QByteArray page = "<html><body>";
        for (int i = 0; i < n; ++i)
            page += "<font color=\"#" + QByteArray::number(0x100000 + i, 16) + "\">";
        return page + "tief" + HtmlBenchRepeat("</font>", n) + "</body></html>";
    }
    if (kind == "nested_div" || kind == "nested_b") {
        const QByteArray name = QByteArray::fromStdString(kind.substr(7));
        return "<html><body>" + HtmlBenchRepeat("<" + name + ">", n) + "tief" +
               HtmlBenchRepeat("</" + name + ">", n) + "</body></html>";
    }
    if (kind == "nested_list")   // a list in each item
        return "<html><body>" + HtmlBenchRepeat("<ul><li>x", n / 2) + "</body></html>";
    if (kind == "formatting_reopened") {
        // n / 2 formatting elements of distinct attributes opened in one
        // paragraph, then n / 2 paragraphs: each reopens what is kept.
        QByteArray page = "<html><body><p>";
        for (int i = 0; i < n / 2; ++i)
            page += "<b id=\"b" + QByteArray::number(i) + "\">";
        return page + HtmlBenchRepeat("<p>x</p>", n / 2) + "</body></html>";
    }
    if (kind == "unmatched_end")   // end tags that close no open element
        return "<html><body>" + HtmlBenchRepeat("<span>", n / 2) + "x" + HtmlBenchRepeat("</x>", n / 2) +
               "</body></html>";
    if (kind == "end_beyond_depth")   // end tags of an element open below the deepest the walks look at
        return "<html><body><x>" + HtmlBenchRepeat("<span>", n / 2) + "x" + HtmlBenchRepeat("</x>", n / 2) +
               "</body></html>";
    if (kind == "attributes") {   // one tag of n attributes
        QByteArray page = "<html><body><p";
        for (int i = 0; i < n; ++i)
            page += " a" + QByteArray::number(i) + "=1";
        return page + ">x</p></body></html>";
    }
    if (kind == "attributes_reopened") {   // a formatting element of n / 2 attributes reopened n / 2 times
        QByteArray page = "<html><body><p><b";
        for (int i = 0; i < n / 2; ++i)
            page += " a" + QByteArray::number(i) + "=1";
        return page + ">" + HtmlBenchRepeat("<p>x</p>", n / 2) + "</body></html>";
    }
    if (kind == "descendant_rule")   // each div tries every ancestor
        return "<html><head><style>p div { color: red }</style></head><body>" + HtmlBenchRepeat("<div>", n) + "x" +
               "</body></html>";
    if (kind == "ancestor_rule")   // each div looks for the section at the top of n nested <div>
        return "<html><head><style>section div { color: red }</style></head><body><section>" +
               HtmlBenchRepeat("<div>", n) + "x</section></body></html>";
    if (kind == "sibling_rule")   // each paragraph tries every sibling before it
        return "<html><head><style>h1 ~ p { color: red }</style></head><body>" + HtmlBenchRepeat("<p>x</p>", n) +
               "</body></html>";
    if (kind == "ordinary_rules") {
        // n / 2 paragraphs in eight wrapper <div>, half of them in parts the
        // sheet hides, under 150 rules that end in "p": of classes the page
        // lacks, of classes it has elsewhere, of the wrappers' classes.
        QByteArray css;
        for (int i = 0; i < 150; ++i) {
            const QByteArray k = QByteArray::number(i % 8 + 1);
            if (i % 10 == 0)
                css += "div.w" + k + " > div p { font-style: normal }\n";
            else if (i % 2 == 1)
                css += ".versteckt .w" + k + " p { font-weight: bold }\n";
            else
                css += ".spalte" + QByteArray::number(i) + " .kasten p { margin-left: 2px }\n";
        }
        QByteArray page = "<html><head><style>" + css +
                          ".w1 .w8 p { color: #c00000 }\n.versteckt p { display: none }</style></head><body>";
        for (int w = 1; w <= 8; ++w)
            page += "<div class=\"w" + QByteArray::number(w) + " rand\">";
        for (int i = 0; i < n / 2; i += 50)
            page += ((i / 50) % 2 ? "<div class=\"versteckt\">" : "<div class=\"teil\">") +
                    HtmlBenchRepeat("<p>Ein Absatz mit etwas Text.</p>\n", 50) + "</div>";
        return page + "</body></html>";
    }
    if (kind == "rules_times_spans") {   // n / 2 rules that each of n / 2 spans tries
        QByteArray page = "<html><head><style>";
        for (int i = 0; i < n / 2; ++i)
            page += "span { color: #" + QByteArray::number(0x100000 + i, 16) + " }\n";
        return page + "</style></head><body><p>" + HtmlBenchRepeat("<span>x</span>", n / 2) + "</body></html>";
    }
    return {};
}

// The heap in use (all arenas, mapped blocks included).
double HtmlBenchHeap()
{
    const struct mallinfo2 m = ::mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

void BM_LoadHtml(benchmark::State& state, const std::string& kind)
{
    const QByteArray page = HtmlBenchPage(kind, static_cast<int>(state.range(0)));
    size_t blocks = 0;
    for (auto _ : state)
        blocks = wp::LoadHtml(page).sections[0].body.size();
    // What the page's tree and the document read from it hold together (the
    // most the reader holds at once, but for the page's text and its style
    // sheets), per byte of the page.
    const double before = HtmlBenchHeap();
    const wp::HtmlTreeResult tree = wp::BuildHtmlTree(QString::fromUtf8(page));
    const wp::Document doc = wp::LoadHtml(page);
    const double held = HtmlBenchHeap() - before;
    state.counters["blocks"] = static_cast<double>(blocks);
    state.counters["nodes"] = static_cast<double>(tree.dom.nodes.size());
    state.counters["bytes"] = static_cast<double>(page.size());
    state.counters["held_per_byte"] = held / static_cast<double>(page.size());
    // Linear: the same rate at each size of a shape.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * page.size());
}

#define HTML_BENCH(kind)                                                                                    \
    BENCHMARK_CAPTURE(BM_LoadHtml, kind, std::string(#kind))                                                \
        ->Arg(8000)                                                                                         \
        ->Arg(32000)                                                                                        \
        ->Arg(128000)                                                                                       \
        ->Unit(benchmark::kMillisecond)

HTML_BENCH(flat);
HTML_BENCH(nested_div);
HTML_BENCH(nested_b);
HTML_BENCH(nested_font);
HTML_BENCH(nested_list);
HTML_BENCH(formatting_reopened);
HTML_BENCH(unmatched_end);
HTML_BENCH(end_beyond_depth);
HTML_BENCH(attributes);
HTML_BENCH(attributes_reopened);
HTML_BENCH(descendant_rule);
HTML_BENCH(ancestor_rule);
HTML_BENCH(sibling_rule);
HTML_BENCH(rules_times_spans);
HTML_BENCH(ordinary_rules);

} // namespace

int main(int argc, char** argv)
{
    return RunGuiBenchmarks(argc, argv);
}
