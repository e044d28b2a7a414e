#include "Playground.h"

#include "common/SymbolIcons.h"

#include <QGuiApplication>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

int main(int argc, char **argv)
{
    QtWebEngineQuick::initialize();
    QGuiApplication application(argc, argv);
    palomet::PalometApp::configure(application);
    palomet::ui::installIconFallbacks();
    application.setApplicationDisplayName(QStringLiteral("Palomet Playground"));

    palomet::Playground playground;
    if (!playground.load())
        return 1;
    return application.exec();
}
