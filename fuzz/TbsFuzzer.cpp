// Coverage-guided fuzzer of the text-module stream reader (.tbs files).
// The first eight bytes choose the reads, as a collection's loader makes
// them (strings, integers, list marks); the rest is the stream.
#include "documents/textmodules/TBSStream.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 8)
        return 0;
    TTBSReader reader(QByteArray(reinterpret_cast<const char*>(data + 8), static_cast<qsizetype>(size - 8)));
    try {
        for (int i = 0; i < 256; ++i) {
            switch ((data[i % 8] >> ((i / 8) % 4 * 2)) & 3) {
            case 0: reader.ReadString(); break;
            case 1: reader.ReadInteger(); break;
            case 2:
                if (reader.EndOfList())
                    reader.ReadListEnd();
                else
                    reader.ReadListBegin();
                break;
            default: reader.ReadString(); reader.ReadInteger(); break;
            }
        }
    } catch (const std::exception&) {
        // a damaged file: the import reports it
    }
    return 0;
}
