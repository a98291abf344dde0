// The report layer on a large address book, on the offscreen platform: the
// template "FR3_Adressenliste" over 20,000 seeded addresses, timed from
// loading the template until the preview has painted its first page (the
// whole report is prepared first, as the preview shows the page count).
// Reported per run: pages, placed objects, and the growth of the process's
// peak resident memory over the first run (prepared pages hold placed
// objects, not page images).
#include "program/reports/KVReportVariables.h"
#include "program/data/KVAdressbuch.h"
#include "program/data/Data.h"
#include "program/data/KVDB.h"
#include "program/data/KVQuery.h"
#include "program/core/KVProg.h"
#include "program/settings/KVEinstellungen.h"
#include "documents/store/KVDokument.h"
#include "documents/textmodules/KVTextbau.h"
#include "engine/components/Database.h"
#include "engine/components/Engine.h"
#include "engine/components/Query.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "bench/BenchBook.h"
#include "platform/ui/report/Preview.h"
#include "platform/ui/report/Report.h"
#include "platform/ui/system/Resources.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QPixmap>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;

constexpr int ReportBenchAddresses = 20000;

// Peak resident memory of the process in KiB (VmHWM).
long PeakKiB()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Answers every prompt with "cancel".
class TReportBenchDialogs final : public ui::DialogHost {
public:
    int Exec(QDialog&) override { return QDialog::Rejected; }
};

struct TReportBenchProgram {
    std::unique_ptr<TdmData> module;

    TReportBenchProgram()
    {
        static TReportBenchDialogs dialogs;
        module = kvxbench::OpenBenchBook(kvxbench::RunFolder() / "reportbench", dialogs);
        Seed();
    }

    void Seed()
    {
        TQUELDAQuery& q = *module->Qy;
        TQUELDADatabase& db = *module->DataBase();
        db.StartTransaction();
        q.Close();
        KVQuerySetSQL(q, "INSERT INTO Adressen (ID, Anrede, Name1, Strasse, HausNr, PLZ, Ort, Telefon1, Email) VALUES "
                         "(:ID, 'Herr', :Name1, 'Hauptstraße', :HausNr, :PLZ, 'Köln', :Telefon1, :Email)");
        q.Prepare();
        for (int i = 0; i < ReportBenchAddresses; ++i) {
            const std::string n = std::to_string(i);
            KVQueryParam(q, "ID")->SetAsString("Adresse " + n);
            KVQueryParam(q, "Name1")->SetAsString("Max Mustermann " + n);
            KVQueryParam(q, "HausNr")->SetAsString(std::to_string(i % 200 + 1));
            KVQueryParam(q, "PLZ")->SetAsString(std::to_string(50000 + i % 1000));
            KVQueryParam(q, "Telefon1")->SetAsString("0221 " + n);
            KVQueryParam(q, "Email")->SetAsString("max" + n + "@example.de");
            q.ExecSQL();
        }
        q.Close();
        db.Commit(true);
    }
};

void BM_Report_Adressenliste(benchmark::State& state)
{
    static TReportBenchProgram program;
    TQUELDAQuery& q = *program.module->QYPrint;
    q.Close();
    KVQuerySetSQL(q, "SELECT * FROM Adressen ORDER BY ID");
    q.Open();
    const long before = PeakKiB();
    int pages = 0;
    std::size_t objects = 0;
    for (auto _ : state) {
        report::Report r;
        r.Load(report::ParseTemplate(ui::LoadResource("DBDATA", "FR3_Adressenliste"), "FR3_Adressenliste"));
        report::DataSetSource rows(&q);
        r.Bind("Adressen", &rows);
        r.SetVariableHandler([&q](const QString& name) { return GetReportVariable(name, &q); });
        report::PreparedReport prepared = r.Prepare();
        report::Preview preview;
        preview.resize(1000, 700);
        preview.SetReport(&prepared);
        preview.ZoomPageWidth();
        const QPixmap first = preview.widget()->grab(preview.PageRect(0));
        benchmark::DoNotOptimize(first);
        pages = prepared.PageCount();
        objects = 0;
        for (const report::PreparedPage& p : prepared.pages)
            objects += p.objects.size();
    }
    state.counters["pages"] = pages;
    state.counters["objects"] = double(objects);
    state.counters["peak_growth_MiB"] = double(PeakKiB() - before) / 1024.0;
    q.Close();
}

BENCHMARK(BM_Report_Adressenliste)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(program);   // templates and create scripts live among the program's resources
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
