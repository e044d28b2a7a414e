#include "PalometApp.h"

#include "SingleInstance.h"
#include "StorageLocations.h"
#include "TerminationSignals.h"
#include "common/SymbolIcons.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <cstdio>
#include <cstring>

namespace {

bool hasArgument(int argc, char **argv, const char *argument)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], argument) == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    // SIGTERM, SIGINT and SIGHUP are Palomet's from here on, before anything else runs (a
    // library's threads, the bus, the display): one that comes while Palomet starts is kept, not
    // acted on, and answered as File > Quit once the event loop runs (below); a launch that ends
    // before that (handed over, refused) ends with its own exit code. A second one of a kind ends
    // the process at once, so that a start that hangs can still be ended.
    palomet::TerminationSignals::keepFromTheStart();

    // "--background": started at login or by the bus, with no window until one is asked for.
    const bool background = hasArgument(argc, argv, "--background");
    // The desktop's tokens for this launch, read before the display connection takes them: a
    // second launch hands them to the running Palomet, whose window then may take the focus.
    const QVariantMap launch = palomet::ApplicationService::platformDataOf(
        qEnvironmentVariable("XDG_ACTIVATION_TOKEN"), qEnvironmentVariable("DESKTOP_STARTUP_ID"));

    // A response to a notification (a click, a typed reply) is this Palomet's from the moment it
    // owns its bus name, and the push connector's before: the center listens from before the
    // name is taken, and keeps what comes until the event loop runs.
    std::shared_ptr<palomet::NotificationCenter> notifications =
        palomet::PMAppEnvironment::notificationCenterFor();

    // Decided before anything else is set up (the display, the web engine): a second launch only
    // hands over and ends, in a fraction of a second. The bus delivers what comes for the first
    // one once its event loop runs. A start in the background asks a running Palomet for
    // nothing: it runs already.
    palomet::SingleInstance instance(QDBusConnection::sessionBus(),
                                     palomet::AppBusNames().application,
                                     palomet::StorageLocations::storageDirectory());
    switch (instance.claim(launch, background ? palomet::SingleInstance::Request::nothing
                                              : palomet::SingleInstance::Request::activate)) {
    case palomet::SingleInstance::Outcome::handedOver:
        return 0;
    case palomet::SingleInstance::Outcome::refused:
        std::fprintf(stderr, "%s\n", qUtf8Printable(instance.refusalText()));
        return 1;
    case palomet::SingleInstance::Outcome::first:
        break;
    }

    // The sign-in sheet's browser shares the window's graphics context: set up before the
    // application object.
    QtWebEngineQuick::initialize();
    QGuiApplication application(argc, argv);
    // Hands the signals kept so far, and those to come, to the event loop.
    palomet::TerminationSignals terminationSignals;
    palomet::PalometApp::configure(application);
    palomet::ui::installIconFallbacks();
    palomet::PalometApp palomet(palomet::PMAppEnvironment::forCurrentUser(
        palomet::Endpoints::deployment(), palomet::Clock::system(), std::move(notifications)));
    palomet.setApplicationService(instance.takeService());
    // The session's end, systemd and a terminal end Palomet as File > Quit does.
    QObject::connect(&terminationSignals, &palomet::TerminationSignals::received, &palomet,
                     &palomet::PalometApp::quit);
    if (!palomet.load(background ? palomet::PalometApp::StartMode::inBackground
                                 : palomet::PalometApp::StartMode::withWindow))
        return 1;
    return application.exec();
}
