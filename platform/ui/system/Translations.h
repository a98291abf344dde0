// Qt's own texts (the buttons and labels of the file dialogs, the edit
// popup of every input field, the standard buttons of message boxes) in
// German, whatever language the system is set to: the program's own texts
// are German, so Qt's must be too.
#pragma once

#include <QString>

namespace ui {

// Loads Qt's German translation catalogue from Qt's translation folder and
// installs it into the application, once per application object. False
// when the catalogue is not there (Qt's texts then stay English).
bool InstallGermanQtTexts();

// The folder the catalogue is read from.
QString QtTranslationFolder();

} // namespace ui
