// What the sanitized programs' leak check makes of a block that the program loses in code a system
// library called: the library's frames lie below the program's on the allocation's stack, and a
// suppression that names the library would hide the program's leak.
//
//     leak-probe-callbacks bus-slot|timer|queued
//
// bus-slot: a slot of an object exported on the session bus loses a block when a call arrives
// from another connection, through the bus daemon (run it in a private session bus). timer, queued:
// a timer's callback, or a call queued to the event loop, loses one.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

__attribute__((noinline)) void loseABlockInABusSlot()
{
    [[maybe_unused]] void *volatile lost = std::malloc(40);
    lost = nullptr;
}

__attribute__((noinline)) void loseABlockInATimer()
{
    [[maybe_unused]] void *volatile lost = std::malloc(48);
    lost = nullptr;
}

__attribute__((noinline)) void loseABlockInAQueuedCall()
{
    [[maybe_unused]] void *volatile lost = std::malloc(56);
    lost = nullptr;
}

class Exported : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.palomet.LeakProbe")

public Q_SLOTS:
    void lose()
    {
        loseABlockInABusSlot();
    }
};

int callOverTheBus(QCoreApplication &application)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "leak-probe-callbacks: no session bus\n");
        return 2;
    }
    Exported exported;
    if (!bus.registerObject(QStringLiteral("/probe"), &exported, QDBusConnection::ExportAllSlots))
        return 2;
    // Another connection, so that the call goes through the bus daemon and arrives as any
    // caller's does.
    QDBusConnection caller =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("caller"));
    const QDBusMessage call = QDBusMessage::createMethodCall(
        bus.baseService(), QStringLiteral("/probe"), QStringLiteral("org.palomet.LeakProbe"),
        QStringLiteral("lose"));
    QDBusPendingCallWatcher watcher(caller.asyncCall(call));
    int result = 2;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &application, [&] {
        result = watcher.isError() ? 2 : 0;
        if (watcher.isError())
            std::fprintf(stderr, "leak-probe-callbacks: %s\n", qPrintable(watcher.error().message()));
        application.quit();
    });
    application.exec();
    QDBusConnection::disconnectFromBus(QStringLiteral("caller"));
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    QCoreApplication application(argc, argv);
    const char *mode = argv[1];
    if (std::strcmp(mode, "bus-slot") == 0)
        return callOverTheBus(application);
    if (std::strcmp(mode, "timer") == 0) {
        // Not zero: a zero-time single shot is a queued call, not a timer.
        QTimer::singleShot(1, &application, [&application] {
            loseABlockInATimer();
            application.quit();
        });
    } else if (std::strcmp(mode, "queued") == 0) {
        QMetaObject::invokeMethod(
            &application,
            [&application] {
                loseABlockInAQueuedCall();
                application.quit();
            },
            Qt::QueuedConnection);
    } else {
        return 2;
    }
    return application.exec();
}

#include "LeakProbeCallbacks.moc"
