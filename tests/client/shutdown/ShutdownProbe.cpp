// A small program that uses a client the way an application does and then drops it, either
// inside the running event loop right before quitting, or after exec() has returned. It prints
// how many of Qt's network threads are alive once the client is gone and once the application
// object is destroyed; ShutdownTest runs it and reads the figures.
//
// Usage: client_shutdown_probe in-loop|after-exec

#include "FakeService.h"

#include "async/Spawn.h"
#include "client/GMClient.h"
#include "transport/Endpoints.h"
#include "transport/NetworkSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace palomet;

namespace {

// Qt names each manager's thread "QNetworkAccessManager thread"; the kernel keeps 15 bytes.
int networkThreads()
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("QNetworkAccess"))
            ++count;
    }
    return count;
}

// A thread that was told to end may still be listed for a moment while it unwinds: give it up
// to two seconds. One that was left running stays listed and is counted.
int networkThreadsOnceEnded()
{
    for (int waited = 0; waited < 2000; waited += 10) {
        if (networkThreads() == 0)
            return 0;
        QThread::msleep(10);
    }
    return networkThreads();
}

Endpoints endpointsOf(const fakes::FakeService &service)
{
    Endpoints endpoints;
    endpoints.instantMessagingBaseURL = service.serviceBaseUrl().toString();
    endpoints.instantMessagingBaseURLGoogle = service.googleBaseUrl().toString();
    endpoints.messagesBaseURL = service.messagesWebBaseUrl().toString();
    endpoints.pairingHelpBaseURL =
        QStringLiteral("https://") + fakes::FakeService::pairingHelpHost();
    return endpoints;
}

// Every kind of exchange the client has: the service (with a long poll left open), a plain
// page and the media store. When all have answered, `done` runs.
QCoro::Task<> useClient(std::shared_ptr<GMClient> client, QString pageURL,
                        std::function<void()> done)
{
    co_await client->startQRLogin();
    co_await client->fetchWithBrowserHeaders(pageURL);
    try {
        co_await client->downloadMedia(QStringLiteral("no-such-media"), QByteArray(32, 'k'));
    } catch (const std::exception &) {
        // Unknown media: the exchange itself is what counts here.
    }
    done();
}

} // namespace

int main(int argc, char **argv)
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode != "in-loop" && mode != "after-exec") {
        std::fprintf(stderr, "usage: %s in-loop|after-exec\n", argv[0]);
        return 2;
    }

    {
        QCoreApplication app(argc, argv);
        fakes::FakeService service;
        service.addPage("/page", "<html>hello</html>");
        auto client = GMClient::create(nullptr, nullptr, false, endpointsOf(service));
        const QString pageURL = service.messagesWebBaseUrl().toString() + QStringLiteral("/page");

        detach(useClient(client, pageURL,
                         [&] {
                             std::printf("network threads in use: %d\n", networkThreads());
                             if (mode == "in-loop") {
                                 // The long poll is still open; nothing is disconnected first.
                                 client.reset();
                                 QCoreApplication::quit();
                             } else {
                                 QCoreApplication::quit();
                             }
                         }),
               "probe");
        QTimer::singleShot(20000, &app, [] {
            std::fprintf(stderr, "probe timed out\n");
            QCoreApplication::exit(3);
        });
        const int status = app.exec();
        if (status != 0)
            return status;

        if (mode == "after-exec") {
            client.reset();
            std::printf("network threads after the client was dropped: %d\n",
                        networkThreadsOnceEnded());
        }
        std::printf("sessions left before the application object goes: %d\n",
                    NetworkSession::liveCount());
    }
    std::printf("network threads at exit: %d\n", networkThreadsOnceEnded());
    std::fflush(stdout);
    return 0;
}
