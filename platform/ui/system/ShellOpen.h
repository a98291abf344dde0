// Hands documents, web addresses and programs to the desktop. Everything is
// started with an argument list, never through a shell command line, so no
// text from a file or the user is ever read as shell syntax.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace ui {

// Opens a web address (http, https, mailto) or a file with the desktop's
// preferred application (xdg-open). True when the opener could be started.
bool ShellOpen(const QString& target);

// Starts a program file with its parameters (split like a command line, but
// never interpreted by a shell); a file that is not executable is handed to
// ShellOpen. True when the program could be started.
bool ShellStartProgram(const QString& programFile, const QString& parameters);

// Starts processes detached. Tests install their own launcher to see what
// would be started; nullptr restores the real one.
using ProcessLauncher = std::function<bool(const QString& program, const QStringList& arguments)>;
void InstallProcessLauncher(ProcessLauncher launcher);

} // namespace ui
