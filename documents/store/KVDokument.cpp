// Document store.
#include "documents/store/KVDokument.h"

#include "app/data/Data.h"
#include "app/data/KVDB.h"
#include "engine/components/Database.h"
#include "engine/components/Query.h"
#include "engine/components/Session.h"

TKVDokumente::TKVDokumente() : qy_(std::make_unique<TQUELDAQuery>()) {}

TKVDokumente::~TKVDokumente() = default;

bool TKVDokumente::Setup()
{
    qy_->Close();
    qy_->SetSessionName(dmData->Session()->SessionName());
    qy_->SetDatabaseName(dmData->DataBase()->DatabaseName());
    ExecuteSqlResource("SQL_QUELDA_CreateTables_Dokumente");
    return true;
}
