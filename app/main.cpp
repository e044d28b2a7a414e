#include "PalometApp.h"

#include "common/SymbolIcons.h"

#include <QGuiApplication>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

int main(int argc, char **argv)
{
    // The sign-in sheet's browser shares the window's graphics context: set up before the
    // application object.
    QtWebEngineQuick::initialize();
    QGuiApplication application(argc, argv);
    palomet::PalometApp::configure(application);
    palomet::ui::installIconFallbacks();

    palomet::PalometApp palomet(palomet::PMAppEnvironment::forCurrentUser());
    if (!palomet.load())
        return 1;
    QObject::connect(&application, &QCoreApplication::aboutToQuit,
                     [&palomet]() { palomet.model()->flushBeforeExit(); });
    return application.exec();
}
