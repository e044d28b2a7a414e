// Throughput of the client facade against the loopback fake service and phone, each against a
// baseline measured in the same run:
// - sendText round trips per second with 1 and 10 in flight, against plain GETs of a small page
//   from the same fake with the same number in flight (the least a round trip costs here);
// - upload + download of a 10 MiB attachment, against a plain POST and a plain GET of the same
//   bytes to the same fake (no encryption, no media protocol).
// The "ratio" counter is the facade's rate divided by the baseline's. The sends and their
// baseline take turns round by round and count by their median rounds: on a busy machine a
// round trip waits mostly for the scheduler, and a baseline measured once, before or after,
// caught a different load.

#include "FakeService.h"

#include "async/EventLoop.h"
#include "async/VirtualClock.h"
#include "client/GMClient.h"
#include "transport/AuthDataStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace palomet;

namespace {

void spinUntil(const std::function<bool()> &condition, int limitMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    // Sleeps between events instead of polling for them: a busy loop here takes a core from the
    // network threads that carry the very exchanges it waits for. The tick bounds each sleep.
    QTimer tick;
    tick.start(5);
    while (!condition()) {
        if (timer.elapsed() > limitMs)
            throw std::runtime_error("benchmark step did not finish");
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        drainEventLoopPosts();
    }
}

template <typename T> QCoro::Task<> runInto(QCoro::Task<T> task, int *done)
{
    co_await std::move(task);
    ++*done;
}

template <typename T> void run(QCoro::Task<T> task)
{
    int done = 0;
    runInto(std::move(task), &done);
    spinUntil([&] { return done == 1; });
}

// One fake service with a phone, and a client paired with it by QR code and connected.
struct World
{
    World()
    {
        fakes::FakeServiceOptions options;
        options.clock = [c = clock]() { return c->wallNow().toMSecsSinceEpoch(); };
        service = std::make_unique<fakes::FakeService>(options);
        service->phone().data().seedSample();
        endpoints.instantMessagingBaseURL = service->serviceBaseUrl().toString();
        endpoints.instantMessagingBaseURLGoogle = service->googleBaseUrl().toString();
        endpoints.messagesBaseURL = service->messagesWebBaseUrl().toString();
        endpoints.pairingHelpBaseURL =
            QStringLiteral("https://") + fakes::FakeService::pairingHelpHost();

        auto pairing = GMClient::create(nullptr, nullptr, false, endpoints, clock);
        QString link;
        [](std::shared_ptr<GMClient> c, QString *out) -> QCoro::Task<> {
            *out = co_await c->startQRLogin();
        }(pairing, &link);
        spinUntil([&] { return !link.isEmpty() && service->openStreamCount() == 1; });
        service->phone().scanQrCode(link);
        spinUntil([&] { return pairing->isLoggedIn(); });
        run(pairing->saveAuthData(AuthDataStore(dir.path())));
        run(pairing->disconnect());
        pairing.reset();

        int loaded = 0;
        [](World *w, int *done) -> QCoro::Task<> {
            w->client =
                co_await GMClient::load(w->dir.path(), nullptr, false, w->endpoints, w->clock);
            ++*done;
        }(this, &loaded);
        spinUntil([&] { return loaded == 1; });
        run(client->connect());
        // Let the post-connect step activate the session.
        for (int i = 0; i < 20 && service->phone().activeSessionId() != client->sessionID(); ++i) {
            clock->advance(std::chrono::milliseconds(500));
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            drainEventLoopPosts();
        }
    }

    std::shared_ptr<VirtualClock> clock =
        std::make_shared<VirtualClock>(QDateTime::currentDateTimeUtc());
    std::unique_ptr<fakes::FakeService> service;
    Endpoints endpoints;
    QTemporaryDir dir;
    std::shared_ptr<GMClient> client;
    QNetworkAccessManager raw;
};

World &world()
{
    static World instance;
    return instance;
}

// One round of `inFlight` plain GETs of a small page; seconds taken.
double baselineGetRound(int inFlight)
{
    World &w = world();
    const QString url = w.service->messagesWebBaseUrl().toString() + QStringLiteral("/bench-page");
    QElapsedTimer timer;
    timer.start();
    int finished = 0;
    for (int i = 0; i < inFlight; ++i)
        runInto(w.client->fetchWithBrowserHeaders(url), &finished);
    spinUntil([&] { return finished == inFlight; });
    return timer.nsecsElapsed() / 1e9;
}

double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Each iteration times one round of sends and one round of the baseline, so that whatever else
// the machine does meanwhile weighs on both alike; the rates are those of the median rounds,
// which a round stalled by the scheduler does not move.
void BM_SendText(benchmark::State &state)
{
    World &w = world();
    w.service->addPage("/bench-page", "ok");
    const int inFlight = int(state.range(0));
    std::vector<double> sendSeconds;
    std::vector<double> baselineSeconds;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        int done = 0;
        for (int i = 0; i < inFlight; ++i)
            runInto(w.client->sendText(QStringLiteral("100"), QStringLiteral("bench")), &done);
        spinUntil([&] { return done == inFlight; });
        sendSeconds.push_back(timer.nsecsElapsed() / 1e9);
        state.PauseTiming();
        baselineSeconds.push_back(baselineGetRound(inFlight));
        state.ResumeTiming();
    }
    const double send = median(sendSeconds);
    const double baseline = median(baselineSeconds);
    state.SetItemsProcessed(state.iterations() * inFlight);
    state.counters["round_trips_per_s"] = inFlight / send;
    state.counters["baseline_per_s"] = inFlight / baseline;
    state.counters["ratio"] = baseline / send;
}
BENCHMARK(BM_SendText)->Arg(1)->Arg(10)->UseRealTime()->Unit(benchmark::kMillisecond);

// Seconds for a plain POST of `bytes` and a GET of the same size back.
double baselineTransfer(const QByteArray &bytes)
{
    World &w = world();
    w.service->addPage("/bench-blob", bytes, 200, "application/octet-stream");
    const QUrl page(w.service->messagesWebBaseUrl().toString() + QStringLiteral("/bench-blob"));
    QElapsedTimer timer;
    timer.start();
    int finished = 0;
    // The fake answers a POST to a page with 405; what counts is that the bytes went up.
    QNetworkRequest upload(page);
    upload.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
    QNetworkReply *up = w.raw.post(upload, bytes);
    QObject::connect(up, &QNetworkReply::finished, up, [up, &finished]() {
        ++finished;
        up->deleteLater();
    });
    spinUntil([&] { return finished == 1; });
    QByteArray received;
    [](World *w, QString url, QByteArray *out, int *done) -> QCoro::Task<> {
        *out = co_await w->client->fetchWithBrowserHeaders(url);
        ++*done;
    }(&w, page.toString(), &received, &finished);
    spinUntil([&] { return finished == 2; });
    if (received.size() != bytes.size())
        throw std::runtime_error("baseline download incomplete");
    return timer.nsecsElapsed() / 1e9;
}

void BM_MediaRoundTrip10MiB(benchmark::State &state)
{
    World &w = world();
    const QByteArray file(10 << 20, '\x5a');
    double baselineSeconds = 0;
    for (int i = 0; i < 3; ++i)
        baselineSeconds += baselineTransfer(file);
    baselineSeconds /= 3;

    QElapsedTimer timer;
    timer.start();
    for (auto _ : state) {
        conversations::MediaContent media;
        [](World *w, const QByteArray *file, conversations::MediaContent *out) -> QCoro::Task<> {
            *out = co_await w->client->uploadMedia(*file, QStringLiteral("f.bin"),
                                                   QStringLiteral("application/pdf"));
        }(&w, &file, &media);
        spinUntil([&] { return !media.mediaid().empty(); });
        QByteArray back;
        [](World *w, const conversations::MediaContent *m, QByteArray *out) -> QCoro::Task<> {
            *out = co_await w->client->downloadMedia(QString::fromStdString(m->mediaid()),
                                                     QByteArray::fromStdString(m->decryptionkey()));
        }(&w, &media, &back);
        spinUntil([&] { return back.size() == file.size(); });
    }
    const double seconds = timer.nsecsElapsed() / 1e9 / double(state.iterations());
    const double megabytes = 2.0 * file.size() / (1 << 20);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 2 * file.size());
    state.counters["MB_per_s"] = megabytes / seconds;
    state.counters["baseline_MB_per_s"] = megabytes / baselineSeconds;
    state.counters["ratio"] = baselineSeconds / seconds;
}
BENCHMARK(BM_MediaRoundTrip10MiB)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("palomet.*=false\nqt.*=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
