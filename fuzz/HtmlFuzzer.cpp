// Coverage-guided fuzzer of the HTML reader (pasted and imported text):
// whatever it makes of the bytes, the document must write as HTML that it
// reads again.
#include "fuzz/FuzzSupport.h"
#include "platform/ui/wp/html/HtmlFormat.h"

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
        document = wp::LoadHtml(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    } catch (const std::exception&) {
        return 0;
    }
    try {
        wp::LoadHtml(wp::SaveHtml(document));
    } catch (const std::exception&) {
        std::abort();
    }
    return 0;
}
