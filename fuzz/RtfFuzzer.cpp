// Coverage-guided fuzzer of the RTF reader. Text that is no RTF gets a
// FormatError; whatever the reader accepts, the writer must put out as RTF
// that the reader takes again.
#include "fuzz/FuzzSupport.h"
#include "platform/ui/wp/RtfFormat.h"

#include <cstdlib>
#include <exception>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvx::fuzz::StartGuiApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    wp::Document document;
    try {
        document = wp::LoadRtf(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    } catch (const std::exception&) {
        return 0;
    }
    try {
        wp::LoadRtf(wp::SaveRtf(document));
    } catch (const std::exception&) {
        std::abort();  // our own output must read back
    }
    return 0;
}
