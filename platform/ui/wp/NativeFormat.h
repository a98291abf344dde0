// Word-processor layer: the native document format, a pure-ASCII markup text
// that starts with the marker "<!WPTools_Format" and holds every part of the
// model, so load and save round-trip byte for byte. Layout in
// docs/word-processor.md. A native text, "<newsection/>" and a further text
// load as one document whose later part starts a new last section.
#pragma once

#include "platform/rtl/Exceptions.h"
#include "platform/ui/wp/Document.h"

#include <QByteArray>

namespace wp {

// A damaged or unreadable document text (any format).
class FormatError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// A file that was not read at all: past the bound for texts or no regular
// file (ui::ReadWholeFile); the German text names it and its owner.
class FileRefusedError : public FormatError {
public:
    using FormatError::FormatError;
};

inline constexpr char kNativeMarker[] = "<!WPTools_Format";
inline constexpr char kNewSection[] = "<newsection/>";

// The document as native text: ASCII only, characters outside printable
// ASCII written as numeric references.
QByteArray SaveNative(const Document& doc);

// Reads a native text (bytes outside ASCII are taken as Windows-1252). A text
// followed by "<newsection/>" and another text (of any format) appends the
// other's sections. Throws FormatError for damaged text: lengths, numbers,
// nesting and references are checked before use.
Document LoadNative(const QByteArray& text);

// Escapes a text for the native format's attribute values and contents.
QByteArray NativeEscape(const QString& s);

} // namespace wp
