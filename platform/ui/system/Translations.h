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

// Makes German the locale of Qt's formatting everywhere: QLocale's default
// (numbers, dates and sizes the program formats, the widgets' own) and the
// locale Qt takes for the system's, which Qt's file dialog uses for its sizes
// and dates. Qt reads the system locale once, from the environment, when it
// is first asked: call this before the application object is made. The
// environment is set for that one reading and put back, so the C library's
// locale (which the application object sets from the environment) and the
// programs the program starts see the user's settings unchanged.
void UseGermanLocale();

// The folder the catalogue is read from.
QString QtTranslationFolder();

} // namespace ui
