// Small icons of the program's own for stored document types, drawn once:
// a coloured sheet with the type's letters. Used by the document lists.
#pragma once

#include <QIcon>
#include <QString>

// The icon of a type code ("PMD", "PDF", "DOC", "XLS", "JPG", "NOTIZ", ...);
// an unknown type gets a grey sheet with its first letters.
QIcon DocTypeIcon(const QString& typ);
