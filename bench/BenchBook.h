// The program's stores and its address book "Bench", made afresh in `root`
// (inside the run's private folder, see BenchFolder.h), for the benchmarks that run the
// program itself. `dialogs` answers every dialog and must outlive the run.
#pragma once

#include "program/data/KVAdressbuch.h"
#include "bench/BenchFolder.h"
#include "program/data/Data.h"
#include "program/data/KVDB.h"
#include "program/core/KVProg.h"
#include "program/settings/KVEinstellungen.h"
#include "documents/store/KVDokument.h"
#include "documents/textmodules/KVTextbau.h"
#include "engine/components/Engine.h"
#include "platform/ui/dialogs/DialogHost.h"

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace kvxbench {

inline std::unique_ptr<TdmData> OpenBenchBook(const std::filesystem::path& root, ui::DialogHost& dialogs)
{
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "home");
    qputenv("HOME", QByteArray::fromStdString((root / "home").string()));
    ui::InstallDialogHost(&dialogs);
    InitializeEngineComponents();
    InitializeKVProg();
    KVOptions = std::make_unique<TKVOptions>();
    KVTextbausteine = std::make_unique<TKVTextbausteine>();
    KVDokumente = std::make_unique<TKVDokumente>();
    KVAdressbuch = std::make_unique<TKVAdressbuch>();
    auto module = std::make_unique<TdmData>();
    KVProg->SetDataDir(QString::fromStdString((root / "daten").string()) + "/");
    LoginDBSessionTyp = "L";
    LoginDBName = "Bench";
    KVProg->FDataBase = "Bench";
    if (!module->DBOpen())
        throw std::runtime_error("the address book does not open");
    return module;
}

} // namespace kvxbench
