// Text-module store.
#include "documents/textmodules/KVTextbau.h"

#include "app/data/Data.h"
#include "app/data/KVDB.h"
#include "engine/components/Database.h"
#include "engine/components/Query.h"
#include "engine/components/Session.h"

TKVTextbausteine::TKVTextbausteine() : qy_(std::make_unique<TQUELDAQuery>()) {}

TKVTextbausteine::~TKVTextbausteine() = default;

bool TKVTextbausteine::Setup()
{
    qy_->Close();
    qy_->SetSessionName(dmData->Session()->SessionName());
    qy_->SetDatabaseName(dmData->DataBase()->DatabaseName());
    try {
        ExecuteSqlResource("SQL_QUELDA_CreateTables_Textbau");
    } catch (const std::exception&) {
        return false;
    }
    return true;
}
