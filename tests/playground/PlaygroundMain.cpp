#include "Playground.h"

#include "common/SymbolIcons.h"

#include <QGuiApplication>
#include <QPalette>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

int main(int argc, char **argv)
{
    QtWebEngineQuick::initialize();
    QGuiApplication application(argc, argv);
    palomet::PalometApp::configure(application);
    palomet::ui::installIconFallbacks();
    application.setApplicationDisplayName(QStringLiteral("Palomet Playground"));
    // "--dark": the colours of a dark desktop, for a look at the dark window without one.
    if (application.arguments().contains(QStringLiteral("--dark"))) {
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2e));
        dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
        dark.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x36));
        dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
        dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3d));
        dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
        dark.setColor(QPalette::PlaceholderText, QColor(0x99, 0x99, 0x99));
        QGuiApplication::setPalette(dark);
    }

    palomet::Playground playground;
    if (!playground.load())
        return 1;
    return application.exec();
}
