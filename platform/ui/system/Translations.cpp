// Qt's German catalogue, installed once into the running application.
#include "platform/ui/system/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace ui {

QString QtTranslationFolder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

void UseGermanLocale()
{
    // LC_ALL comes first among the variables Qt reads for the system locale;
    // the system locale is read before any other QLocale is made (making
    // one reads it).
    const QByteArray previous = qgetenv("LC_ALL");
    const bool wasSet = qEnvironmentVariableIsSet("LC_ALL");
    qputenv("LC_ALL", "de_DE.UTF-8");
    (void)QLocale::system();   // read now, while the variable says German
    if (wasSet)
        qputenv("LC_ALL", previous);
    else
        qunsetenv("LC_ALL");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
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
