/*
 * Runs the playground as a desktop program: it sets up Qt and the colours, claims the session-bus
 * name, and goes on to build a Playground only if it is the first instance. A later start passes
 * its launch data to the running one and exits with 0, while a refused claim or a failed load
 * exits with 1.
 */
#include "Playground.h"

#include "SingleInstance.h"
#include "StorageLocations.h"
#include "common/SymbolIcons.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QPalette>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <cstdio>

int main(int argc, char **argv)
{
    // Read before Qt starts, as Qt may clear these variables from the environment.
    const QVariantMap launch = palomet::ApplicationService::platformDataOf(
        qEnvironmentVariable("XDG_ACTIVATION_TOKEN"), qEnvironmentVariable("DESKTOP_STARTUP_ID"));
    // Qt WebEngine requires this call before the application object is made.
    QtWebEngineQuick::initialize();
    QGuiApplication application(argc, argv);
    palomet::PalometApp::configure(application);
    palomet::ui::installIconFallbacks();
    application.setApplicationDisplayName(QStringLiteral("Palomet Playground"));
    // "--dark": the colours of a dark desktop, for a look at the dark window without one.
    if (application.arguments().contains(QStringLiteral("--dark"))) {
        // Set before the playground is made, so the window has these colours from its first frame.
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

    // One playground at a time, as one Palomet: a second start brings the first forward.
    palomet::SingleInstance instance(QDBusConnection::sessionBus(),
                                     palomet::Playground::busNames().application,
                                     palomet::StorageLocations::runtimeDirectory());
    // Claimed before the Playground exists, so a second start never launches a fake service or
    // makes a temporary directory.
    switch (instance.claim(launch)) {
    case palomet::SingleInstance::Outcome::handedOver:
        return 0;
    case palomet::SingleInstance::Outcome::refused:
        std::fprintf(stderr, "%s\n", qUtf8Printable(instance.refusalText()));
        return 1;
    case palomet::SingleInstance::Outcome::first:
        break;
    }

    // Declared after the application and the instance, so it is destroyed before them.
    palomet::Playground playground;
    // "--background": no window until one is asked for (the tray, a second start).
    const bool background = application.arguments().contains(QStringLiteral("--background"));
    if (!playground.load(background ? palomet::PalometApp::StartMode::inBackground
                                    : palomet::PalometApp::StartMode::withWindow))
        return 1;
    // Comes after a successful load(), because app() dereferences a pointer that is empty at
    // first.
    playground.app().setApplicationService(instance.takeService());
    return application.exec();
}
