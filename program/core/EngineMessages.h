// The program's German texts of engine errors: what reaches a user names
// the table by its name and never shows the engine's English text or a
// number in place of a name.
#pragma once

#include <QString>

#include <exception>

class EQUELDAEngineError;

// The German text of an engine error (its code and table).
QString EngineErrorText(const EQUELDAEngineError& e);
// The text of any exception for a message: engine errors in German, other
// exceptions by their text.
QString UserErrorText(const std::exception& e);
// The text of an error of the SQL text `sql` as the user typed it: as
// UserErrorText, but where the typed text shows the cause better than the
// engine's message (a WHERE or HAVING without its condition, a SELECT
// without its columns), that cause at its place in the text.
QString SqlErrorText(const std::exception& e, const QString& sql);
// The table an engine error names, as the user knows it: the file name
// without folder and extension; empty when the error names none or only a
// number (a temporary table of the engine).
QString EngineErrorTableName(const EQUELDAEngineError& e);
// Whether the code is damage in a table's files that the repair can mend.
bool EngineDamageError(int code);
