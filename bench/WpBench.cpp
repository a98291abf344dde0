// Word-processor layer benchmarks: laying out a document of 200 pages, one
// keystroke on page 100 laid out again (only what follows it is broken into
// pages again; the measures of other paragraphs are kept), the PDF of all
// 200 pages, and the document read from and written as RTF (HTML pages:
// HtmlBench.cpp).
#include "bench/BenchGui.h"
#include "platform/ui/wp/Layout.h"
#include "platform/ui/wp/Output.h"
#include "platform/ui/wp/RtfFormat.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <string>

#include <benchmark/benchmark.h>

namespace {

// About 200 A4 pages: paragraphs of one to four lines, a small table every
// 40 paragraphs, a footer with page fields.
wp::Document BigDocument()
{
    wp::Document d;
    wp::Section& s = d.sections.front();
    wp::HeaderFooter f;
    f.footer = true;
    wp::Paragraph fp;
    fp.items.push_back(wp::Inline::Run(QStringLiteral("Seite ")));
    fp.items.push_back(wp::Inline::Object(QStringLiteral("PAGE"), {}, {}));
    fp.items.push_back(wp::Inline::Run(QStringLiteral(" von ")));
    fp.items.push_back(wp::Inline::Object(QStringLiteral("NUMPAGES"), {}, {}));
    f.blocks.push_back(wp::Block::Of(fp));
    s.headers.push_back(f);
    const QString words = QStringLiteral("Sehr geehrte Damen und Herren, hiermit teilen wir Ihnen mit, ");
    for (int i = 0; i < 4450; ++i) {
        if (i % 40 == 39) {
            wp::Table t;
            for (int r = 0; r < 3; ++r) {
                wp::Row row;
                row.attrs[wp::BoxMinHeight] = 340;
                for (int c = 0; c < 4; ++c) {
                    wp::Cell cell;
                    wp::Paragraph cp;
                    cp.items.push_back(wp::Inline::Run(QStringLiteral("Zelle %1/%2").arg(r).arg(c)));
                    cell.blocks.push_back(wp::Block::Of(cp));
                    row.cells.push_back(cell);
                }
                t.rows.push_back(row);
            }
            s.body.push_back(wp::Block::Of(t));
            continue;
        }
        wp::Paragraph p;
        p.attrs[wp::SpaceAfter] = 60;
        p.items.push_back(wp::Inline::Run(QStringLiteral("%1. ").arg(i) + words.repeated(1 + i % 4)));
        s.body.push_back(wp::Block::Of(p));
    }
    return d;
}

void BM_Layout200Pages(benchmark::State& state)
{
    const wp::Document d = BigDocument();
    int pages = 0;
    for (auto _ : state) {
        wp::Layout l(d);
        l.Update();
        pages = l.PageCount();
    }
    state.counters["pages"] = pages;
}
BENCHMARK(BM_Layout200Pages)->Unit(benchmark::kMillisecond);

void BM_KeystrokeOnPage100(benchmark::State& state)
{
    wp::Document d = BigDocument();
    wp::Layout l(d);
    l.Update();
    int block = 0;
    while (l.PageOfBlock(0, block) < 100)
        ++block;
    for (auto _ : state) {
        d.sections[0].body[block].par.items[0].text += QLatin1Char('x');
        l.Invalidate(0, block);
        l.Relayout();
    }
    state.counters["pages"] = l.PageCount();
}
BENCHMARK(BM_KeystrokeOnPage100)->Unit(benchmark::kMillisecond);

void BM_Pdf200Pages(benchmark::State& state)
{
    const wp::Document d = BigDocument();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bench.pdf"));
    for (auto _ : state)
        wp::WritePdf(d, file, wp::PdfOptions{});
    state.counters["bytes"] = static_cast<double>(QFileInfo(file).size());
}
BENCHMARK(BM_Pdf200Pages)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same document as RTF: read into the model, and written.
void BM_LoadRtf200Pages(benchmark::State& state)
{
    const QByteArray rtf = wp::SaveRtf(BigDocument());
    size_t blocks = 0;
    for (auto _ : state)
        blocks = wp::LoadRtf(rtf).sections[0].body.size();
    state.counters["blocks"] = static_cast<double>(blocks);
    state.counters["bytes"] = static_cast<double>(rtf.size());
}
BENCHMARK(BM_LoadRtf200Pages)->Unit(benchmark::kMillisecond);

void BM_SaveRtf200Pages(benchmark::State& state)
{
    const wp::Document d = BigDocument();
    for (auto _ : state)
        benchmark::DoNotOptimize(wp::SaveRtf(d));
}
BENCHMARK(BM_SaveRtf200Pages)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return RunGuiBenchmarks(argc, argv);
}
