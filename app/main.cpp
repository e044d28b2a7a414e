#include "PalometApp.h"

#include "common/SymbolIcons.h"

#include <QGuiApplication>

int main(int argc, char **argv)
{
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
