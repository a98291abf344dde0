// The program's built-in resources, kept in the Qt resource system as
// ":/<type>/<name>"; types and names are matched without regard to case.
#pragma once

#include <QByteArray>
#include <QString>

namespace ui {

// The resource path of type `type` and name `name` (an extension on the
// stored file is ignored when `name` has none); empty when there is none.
QString FindResource(const QString& type, const QString& name);

// The bytes of a resource; rtl::Exception when it does not exist.
QByteArray LoadResource(const QString& type, const QString& name);

} // namespace ui
