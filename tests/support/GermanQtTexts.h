// Qt's own texts in German for the length of a test, as the program
// installs them at its start (file dialogs then show German headings).
#pragma once

#include "platform/ui/system/Translations.h"

#include <QCoreApplication>
#include <QTranslator>

namespace kvx::test {

class ScopedGermanQtTexts {
public:
    ScopedGermanQtTexts()
    {
        installed_ = translator_.load("qtbase_de", ui::QtTranslationFolder()) &&
                     QCoreApplication::installTranslator(&translator_);
    }
    ~ScopedGermanQtTexts()
    {
        if (installed_)
            QCoreApplication::removeTranslator(&translator_);
    }
    ScopedGermanQtTexts(const ScopedGermanQtTexts&) = delete;
    ScopedGermanQtTexts& operator=(const ScopedGermanQtTexts&) = delete;
    bool Installed() const { return installed_; }

private:
    QTranslator translator_;
    bool installed_ = false;
};

} // namespace kvx::test
