// Throughput of the client facade against the loopback fake service and phone, each against a
// baseline measured in the same run:
// - sendText round trips with 1 and 10 in flight, against plain GETs of a small page from the
//   same fake with the same number in flight (the least a round trip costs here): the rates
//   ("ratio", wall time) and the client's own processor time per exchange ("cpu_ratio": a
//   GET's divided by a sendText's; goal: at least 0.7);
// - what of a send no client code can remove, against the same GETs: the phone's two arrivals
//   on the long poll alone, and a bare POST of a send's size through Qt with none of the
//   client's code (together they put a ceiling on sendText's "cpu_ratio");
// - upload + download of a 10 MiB attachment, against a plain POST and a plain GET of the same
//   bytes to the same fake (no encryption, no media protocol).
// The fake service and its phone run on a thread of their own, as a real service and phone run
// elsewhere: the phone's decrypting, encoding and checking is none of the client's time, and the
// client's processor time is the process's less that thread's. The sends and their baseline take
// turns round by round and count by their median rounds: on a busy machine a round trip waits
// mostly for the scheduler, and a baseline measured once, before or after, caught a different
// load.

#include "FakeService.h"

#include "async/EventLoop.h"
#include "async/VirtualClock.h"
#include "client/GMClient.h"
#include "realtime/LongPollConnection.h"
#include "transport/AuthDataStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "QuickRun.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <pthread.h>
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

double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The fake service with its phone on a thread of its own. Everything that touches them runs
// there, through run().
class ServiceThread
{
public:
    ServiceThread()
    {
        m_thread.setObjectName(QStringLiteral("fake service"));
        m_thread.start();
        m_context->moveToThread(&m_thread);
        run([this] {
            fakes::FakeServiceOptions options;
            // Its own time: the client's virtual clock belongs to the client's thread. The two
            // stay within the service's allowed skew (the client's starts at the real time).
            options.clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
            service = std::make_unique<fakes::FakeService>(options);
            service->phone().data().seedSample();
            pthread_getcpuclockid(pthread_self(), &cpuClock);
        });
    }
    ~ServiceThread()
    {
        run([this] { service.reset(); });
        m_thread.quit();
        m_thread.wait();
        delete m_context;
    }

    template <typename F> void run(F &&work)
    {
        QMetaObject::invokeMethod(m_context, std::forward<F>(work), Qt::BlockingQueuedConnection);
    }
    double cpuSeconds() const { return ::cpuSeconds(cpuClock); }
    QObject *context() const { return m_context; }

    std::unique_ptr<fakes::FakeService> service;
    clockid_t cpuClock{};

private:
    QThread m_thread;
    QObject *m_context = new QObject;
};

// One fake service with a phone, and a client paired with it by QR code and connected.
struct World
{
    World()
    {
        serviceThread.run([this] {
            endpoints.instantMessagingBaseURL = serviceThread.service->serviceBaseUrl().toString();
            endpoints.instantMessagingBaseURLGoogle =
                serviceThread.service->googleBaseUrl().toString();
            endpoints.messagesBaseURL = serviceThread.service->messagesWebBaseUrl().toString();
        });
        endpoints.pairingHelpBaseURL =
            QStringLiteral("https://") + fakes::FakeService::pairingHelpHost();

        auto pairing = GMClient::create(nullptr, nullptr, false, endpoints, clock);
        QString link;
        [](std::shared_ptr<GMClient> c, QString *out) -> QCoro::Task<> {
            *out = co_await c->startQRLogin();
        }(pairing, &link);
        spinUntil([&] { return !link.isEmpty() && openStreams() == 1; });
        serviceThread.run([&] { serviceThread.service->phone().scanQrCode(link); });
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
        for (int i = 0; i < 20 && activeSession() != client->sessionID(); ++i) {
            clock->advance(std::chrono::milliseconds(500));
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            drainEventLoopPosts();
        }
    }

    int openStreams()
    {
        int count = 0;
        serviceThread.run([&] { count = serviceThread.service->openStreamCount(); });
        return count;
    }
    QString activeSession()
    {
        QString id;
        serviceThread.run([&] { id = serviceThread.service->phone().activeSessionId(); });
        return id;
    }
    QString webBase()
    {
        QString base;
        serviceThread.run([&] { base = serviceThread.service->messagesWebBaseUrl().toString(); });
        return base;
    }
    void addPage(const QByteArray &path, const QByteArray &body,
                 const QByteArray &type = "text/html; charset=utf-8")
    {
        serviceThread.run([&] { serviceThread.service->addPage(path, body, 200, type); });
    }

    // The client's own processor time so far: the process's less the service thread's.
    double clientCpuSeconds() const
    {
        return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - serviceThread.cpuSeconds();
    }

    ServiceThread serviceThread;
    std::shared_ptr<VirtualClock> clock =
        std::make_shared<VirtualClock>(QDateTime::currentDateTimeUtc());
    Endpoints endpoints;
    QTemporaryDir dir;
    std::shared_ptr<GMClient> client;
    QNetworkAccessManager raw;
};

std::unique_ptr<World> g_world;

World &world()
{
    if (!g_world)
        g_world = std::make_unique<World>();
    return *g_world;
}

// A new service, phone and client, for a measure that must not inherit what the sends before
// it left behind (after thousands of sends, pushed updates take milliseconds to arrive).
World &freshWorld()
{
    g_world.reset();
    return world();
}

// The wall time and the client's processor time of one round.
struct Round
{
    double seconds = 0;
    double cpuSeconds = 0;
};

template <typename Start> Round timeRound(int inFlight, Start start)
{
    World &w = world();
    QElapsedTimer timer;
    const double cpuBefore = w.clientCpuSeconds();
    timer.start();
    int finished = 0;
    for (int i = 0; i < inFlight; ++i)
        start(&finished);
    spinUntil([&] { return finished == inFlight; });
    return {timer.nsecsElapsed() / 1e9, w.clientCpuSeconds() - cpuBefore};
}

// One round of `inFlight` plain GETs of a small page.
Round baselineGetRound(int inFlight, const QString &url)
{
    World &w = world();
    return timeRound(inFlight, [&](int *finished) {
        runInto(w.client->fetchWithBrowserHeaders(url), finished);
    });
}

double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Each iteration times one round of sends and one round of the baseline, so that whatever else
// the machine does meanwhile weighs on both alike; the rates and costs are those of the median
// rounds, which a round stalled by the scheduler does not move.
void BM_SendText(benchmark::State &state)
{
    World &w = world();
    w.addPage("/bench-page", "ok");
    const QString page = w.webBase() + QStringLiteral("/bench-page");
    const int inFlight = int(state.range(0));
    std::vector<double> sendSeconds, sendCpu, baselineSeconds, baselineCpu;
    for (auto _ : state) {
        const Round send = timeRound(inFlight, [&](int *finished) {
            runInto(w.client->sendText(QStringLiteral("100"), QStringLiteral("bench")), finished);
        });
        sendSeconds.push_back(send.seconds);
        sendCpu.push_back(send.cpuSeconds);
        state.PauseTiming();
        const Round baseline = baselineGetRound(inFlight, page);
        baselineSeconds.push_back(baseline.seconds);
        baselineCpu.push_back(baseline.cpuSeconds);
        state.ResumeTiming();
    }
    const double send = median(sendSeconds);
    const double baseline = median(baselineSeconds);
    const double sendCpuEach = median(sendCpu) / inFlight;
    const double baselineCpuEach = median(baselineCpu) / inFlight;
    state.SetItemsProcessed(state.iterations() * inFlight);
    state.counters["round_trips_per_s"] = inFlight / send;
    state.counters["baseline_per_s"] = inFlight / baseline;
    state.counters["ratio"] = baseline / send;
    state.counters["client_cpu_us"] = sendCpuEach * 1e6;
    state.counters["baseline_cpu_us"] = baselineCpuEach * 1e6;
    state.counters["cpu_ratio"] = baselineCpuEach / sendCpuEach;
}
BENCHMARK(BM_SendText)->Arg(1)->Arg(10)->UseRealTime()->Unit(benchmark::kMillisecond);

// The part of a send that the protocol adds to its POST: the phone's two arrivals on the long
// poll (its answer and the echo of the sent message), here two incoming texts the phone pushes
// at once, each pair against a plain GET as in BM_SendText. "cpu_ratio" is a GET's client
// processor time divided by a pair's.
void BM_TwoArrivals(benchmark::State &state)
{
    World &w = freshWorld();
    w.addPage("/bench-page", "ok");
    const QString page = w.webBase() + QStringLiteral("/bench-page");
    const auto &poll = w.client->longPoll();
    // Two stored texts pushed again and again: the phone's store does not grow with the rounds
    // (the client drops the repeats only after decrypting and decoding them, as it would
    // handle new ones).
    std::vector<conversations::Message> texts;
    w.serviceThread.run([&] {
        auto &phone = w.serviceThread.service->phone();
        for (int i = 0; i < 2; ++i)
            texts.push_back(
                phone.data().addIncomingText(QStringLiteral("100"), QStringLiteral("bench")));
    });
    std::vector<double> arrivalCpu, baselineCpu;
    for (auto _ : state) {
        const std::int64_t before = poll->totalPayloadCount();
        const double cpuBefore = w.clientCpuSeconds();
        // Not waited for: the main thread's share of the push is the client's time.
        QMetaObject::invokeMethod(w.serviceThread.context(), [&w, &texts] {
            auto &phone = w.serviceThread.service->phone();
            for (const auto &text : texts)
                phone.pushMessage(text);
        });
        spinUntil([&] { return poll->totalPayloadCount() >= before + 2; });
        arrivalCpu.push_back(w.clientCpuSeconds() - cpuBefore);
        state.PauseTiming();
        baselineCpu.push_back(baselineGetRound(1, page).cpuSeconds);
        state.ResumeTiming();
    }
    state.counters["client_cpu_us"] = median(arrivalCpu) * 1e6;
    state.counters["baseline_cpu_us"] = median(baselineCpu) * 1e6;
    state.counters["cpu_ratio"] = median(baselineCpu) / median(arrivalCpu);
}
BENCHMARK(BM_TwoArrivals)->UseRealTime()->Unit(benchmark::kMillisecond);

// The least a send's POST costs: a POST of a send's body size against a GET, both on one bare
// network access manager, none of the client's code in either (Qt hands the body to its network
// thread in extra steps that a GET does not take). The fake answers a POST to a page with 405;
// what counts is the exchange. "cpu_ratio" is the GET's processor time divided by the POST's.
void BM_PlainPostAgainstGet(benchmark::State &state)
{
    World &w = world();
    w.addPage("/bench-page", "ok");
    const QUrl page(w.webBase() + QStringLiteral("/bench-page"));
    const QByteArray body(700, 'x');
    const auto exchange = [&](bool post) {
        const double cpuBefore = w.clientCpuSeconds();
        QNetworkRequest request(page);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain"));
        QNetworkReply *reply = post ? w.raw.post(request, body) : w.raw.get(request);
        bool finished = false;
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, &finished] {
            finished = true;
            reply->deleteLater();
        });
        spinUntil([&] { return finished; });
        return w.clientCpuSeconds() - cpuBefore;
    };
    std::vector<double> postCpu, getCpu;
    for (auto _ : state) {
        postCpu.push_back(exchange(true));
        state.PauseTiming();
        getCpu.push_back(exchange(false));
        state.ResumeTiming();
    }
    state.counters["post_cpu_us"] = median(postCpu) * 1e6;
    state.counters["get_cpu_us"] = median(getCpu) * 1e6;
    state.counters["cpu_ratio"] = median(getCpu) / median(postCpu);
}
BENCHMARK(BM_PlainPostAgainstGet)->UseRealTime()->Unit(benchmark::kMillisecond);

// Seconds for a plain POST of `bytes` and a GET of the same size back.
double baselineTransfer(const QByteArray &bytes)
{
    World &w = world();
    w.addPage("/bench-blob", bytes, "application/octet-stream");
    const QUrl page(w.webBase() + QStringLiteral("/bench-blob"));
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
    const QByteArray file(bench::fullOrQuick(10 << 20, 1 << 20), '\x5a');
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
BENCHMARK(BM_MediaRoundTrip10MiB)
    ->Iterations(bench::iterations(5))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("palomet.*=false\nqt.*=false"));
    bench::initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The service's thread ends while the application object still exists.
    g_world.reset();
    return 0;
}
