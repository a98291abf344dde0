// Qt's German catalogue, installed once into the running application.
#include "platform/ui/system/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace ui {

QString QtTranslationFolder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

bool InstallGermanQtTexts()
{
    static QPointer<QTranslator> installed;   // dies with the application
    if (installed)
        return true;
    auto translator = new QTranslator(QCoreApplication::instance());
    // qtbase_de carries the widgets' texts; qt_de is the meta catalogue
    // that pulls in the others when it is there.
    if (!translator->load("qtbase_de", QtTranslationFolder()) && !translator->load("qt_de", QtTranslationFolder())) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

} // namespace ui
