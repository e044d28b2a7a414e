#include "PalometApp.h"

#include "SingleInstance.h"
#include "StorageLocations.h"
#include "TerminationSignals.h"
#include "common/SymbolIcons.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <cstdio>

int main(int argc, char **argv)
{
    // The desktop's tokens for this launch, read before the display connection takes them: a
    // second launch hands them to the running Palomet, whose window then may take the focus.
    const QVariantMap launch = palomet::ApplicationService::platformDataOf(
        qEnvironmentVariable("XDG_ACTIVATION_TOKEN"), qEnvironmentVariable("DESKTOP_STARTUP_ID"));
    // The sign-in sheet's browser shares the window's graphics context: set up before the
    // application object.
    QtWebEngineQuick::initialize();
    QGuiApplication application(argc, argv);
    // Taken from here on: one that comes while Palomet starts is answered once its loop runs.
    palomet::TerminationSignals terminationSignals;

    // Decided before anything else is set up: a second launch only hands over and ends.
    palomet::SingleInstance instance(QDBusConnection::sessionBus(),
                                     palomet::AppBusNames().application,
                                     palomet::StorageLocations::runtimeDirectory());
    switch (instance.claim(launch)) {
    case palomet::SingleInstance::Outcome::handedOver:
        return 0;
    case palomet::SingleInstance::Outcome::refused:
        std::fprintf(stderr, "%s\n", qUtf8Printable(instance.refusalText()));
        return 1;
    case palomet::SingleInstance::Outcome::first:
        break;
    }

    palomet::PalometApp::configure(application);
    palomet::ui::installIconFallbacks();
    palomet::PalometApp palomet(palomet::PMAppEnvironment::forCurrentUser());
    palomet.setApplicationService(instance.takeService());
    // The session's end, systemd and a terminal end Palomet as File > Quit does.
    QObject::connect(&terminationSignals, &palomet::TerminationSignals::received, &palomet,
                     &palomet::PalometApp::quit);
    // "--background": started at login or by the bus, with no window until one is asked for.
    const bool background = application.arguments().contains(QStringLiteral("--background"));
    if (!palomet.load(background ? palomet::PalometApp::StartMode::inBackground
                                 : palomet::PalometApp::StartMode::withWindow))
        return 1;
    return application.exec();
}
