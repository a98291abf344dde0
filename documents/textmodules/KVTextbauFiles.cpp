// Text-module exchange over the exchange-file layer: the exchange
// database, the spreadsheet and the dBase table.
#include "documents/textmodules/KVTextbau.h"

#include <stdexcept>

void TKVTextbausteine::ImportSQLite(const QString&, std::int32_t, const QString&, std::int32_t)
{
    throw std::runtime_error("SQLite exchange files are not available yet");
}

void TKVTextbausteine::ImportDBF(const QString&, std::int32_t, const QString&, std::int32_t)
{
    throw std::runtime_error("dBase exchange files are not available yet");
}

void TKVTextbausteine::ImportXLS(const QString&, std::int32_t, const QString&, std::int32_t)
{
    throw std::runtime_error("Spreadsheet exchange files are not available yet");
}

void TKVTextbausteine::ExportSQLite(const QString&)
{
    throw std::runtime_error("SQLite exchange files are not available yet");
}

void TKVTextbausteine::ExportDBF(const QString&)
{
    throw std::runtime_error("dBase exchange files are not available yet");
}

void TKVTextbausteine::ExportXLS(const QString&)
{
    throw std::runtime_error("Spreadsheet exchange files are not available yet");
}
