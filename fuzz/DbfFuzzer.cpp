// Coverage-guided fuzzer of the dBase reader over a table and its memo
// file. Input: two bytes giving the table's length (little-endian), the
// table, then the memo file.
#include "fuzz/FuzzSupport.h"
#include "platform/ui/exchange/DbfFile.h"

#include <algorithm>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvx::fuzz::StartGuiApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t tableSize = std::min<std::size_t>(data[0] | (data[1] << 8), size - 2);
    const QString folder = kvx::fuzz::ScratchFolder();
    const QString table = folder + "/ADRESSEN.DBF";
    kvx::fuzz::WriteFile(table, data + 2, tableSize);
    kvx::fuzz::WriteFile(ui::DbfMemoFileName(table), data + 2 + tableSize, size - 2 - tableSize);

    ui::DbfReader reader;
    if (!reader.Open(table))
        return 0;
    reader.LanguageDriver();
    for (int record = 0; record < 4096 && reader.Next(); ++record)
        for (int field = 0; field < reader.Fields().size(); ++field)
            reader.Value(field);
    reader.Value("NAME1");
    return 0;
}
