// Word-processor layer: RTF writer and reader.
#include "platform/ui/wp/RtfFormat.h"

#include "platform/ui/wp/NativeFormat.h"

namespace wp {

QByteArray SaveRtf(const Document&)
{
    return "{\\rtf1}";
}

Document LoadRtf(const QByteArray&)
{
    return Document();
}

} // namespace wp
