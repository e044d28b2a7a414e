// Palomet idle in the background: a connected session with nothing happening, first with its
// window open (the baseline), then with the window closed, each for a minute (--seconds N to
// change it). Reported per phase: CPU time (user + system) scaled to one minute, and resident
// memory at the end of it; then the ratios closed/open. Goals: under 0.3 s of CPU per idle minute
// with the window closed, and no more resident memory closed than open.
//
// The fake service and the simulated phone run in this process, which also pairs once from a
// model of its own, leaving the credentials on disk. The application runs in a child process
// ("bench_background_idle --child <storage> <endpoints...> <seconds>"), so that its figures are
// its own: it starts on the stored session, connects over loopback, waits until the first
// refresh is done, then measures. It prints "<cpu open ms> <rss open kB> <cpu closed ms> <rss
// closed kB> <rss 5 s after closing kB>". Run it in the Release tree; under a sanitizer the
// figures mean nothing. The child draws offscreen in software unless QT_QPA_PLATFORM says
// otherwise; on a display (xvfb-run with QT_QPA_PLATFORM=xcb) the window draws with OpenGL, as
// on a desktop, and the graphics memory it gives back when closed shows in the figures.

#include "FakeService.h"
#include "PMLiveClient.h"
#include "PalometApp.h"

#include "Preferences.h"
#include "SharedGroupContainer.h"
#include "async/EventLoop.h"
#include "async/Spawn.h"
#include "common/SymbolIcons.h"
#include "transport/Endpoints.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include "QuickRun.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <sys/resource.h>

using namespace palomet;

namespace {

int g_seconds = bench::fullOrQuick(60, 1);

long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

double cpuMilliseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Turns the event loop until `condition` holds or `limitMs` passed.
bool waitFor(const std::function<bool()> &condition, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        drainEventLoopPosts();
    }
    return true;
}

// Idles for `ms` with the event loop running.
void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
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

PMAppEnvironment environmentFor(const QString &root, const Endpoints &endpoints)
{
    PMAppEnvironment environment;
    environment.storageDirectory = root + QStringLiteral("/data/Quorlin");
    environment.defaults =
        std::make_shared<Preferences>(root + QStringLiteral("/config/Palomet.ini"));
    environment.sharedGroup =
        std::make_shared<XdgSharedGroupContainer>(root + QStringLiteral("/data"));
    environment.clientFactory = std::make_shared<PMLiveClientFactory>(endpoints);
    return environment;
}

// --- the child: the application -------------------------------------------------------------

int runChild(const QStringList &arguments)
{
    // <storage root> <service> <google> <messages web> <pairing help> <seconds>
    Endpoints endpoints;
    endpoints.instantMessagingBaseURL = arguments.at(1);
    endpoints.instantMessagingBaseURLGoogle = arguments.at(2);
    endpoints.messagesBaseURL = arguments.at(3);
    endpoints.pairingHelpBaseURL = arguments.at(4);
    const int seconds = arguments.at(5).toInt();
    PMAppEnvironment environment = environmentFor(arguments.at(0), endpoints);
    // The steady state: the note that Palomet keeps running was shown on an earlier day.
    environment.defaults->setValue(QLatin1String(PalometApp::backgroundNoticeShownKey), true);
    PalometApp app(std::move(environment));
    if (!app.load())
        return 1;
    PMAppModel &model = *app.model();
    if (!waitFor(
            [&] {
                return model.screen() == PMAppModel::Screen::Ready &&
                       model.connectionStatusText() == QStringLiteral("Connected") &&
                       model.conversations().size() > 0 && !model.messages().empty();
            },
            60'000)) {
        std::fprintf(stderr, "the session did not connect\n");
        return 1;
    }
    // What the start set going settles first: its last refreshes, contact names, the first
    // frames.
    idle(5'000);
    double start = cpuMilliseconds();
    idle(seconds * 1000);
    const double openCpu = cpuMilliseconds() - start;
    const long openRss = residentKilobytes();

    if (!app.closeToBackground() || app.window()->isVisible()) {
        std::fprintf(stderr, "the window did not close into the background\n");
        return 1;
    }
    idle(5'000);
    const long closedAtOnceRss = residentKilobytes();
    start = cpuMilliseconds();
    idle(seconds * 1000);
    const double closedCpu = cpuMilliseconds() - start;
    const long closedRss = residentKilobytes();
    if (model.connectionStatusText() != QStringLiteral("Connected")) {
        std::fprintf(stderr, "the session did not stay connected\n");
        return 1;
    }
    std::printf("%.3f %ld %.3f %ld %ld\n", openCpu, openRss, closedCpu, closedRss, closedAtOnceRss);
    std::fflush(stdout);
    return 0;
}

// --- the parent: the service, the pairing, the measurement ----------------------------------

QCoro::Task<> startPairing(PMAppModel *model, bool *started)
{
    co_await model->start(true);
    co_await model->startPairing();
    *started = true;
}

QCoro::Task<> disconnectClient(std::shared_ptr<PMClientProtocol> client, bool *done)
{
    co_await client->disconnect();
    *done = true;
}

// Pairs a model of this process with the phone by QR code; the credentials stay in `root`.
bool pair(fakes::FakeService &service, const QString &root)
{
    PMAppModel model(environmentFor(root, endpointsOf(service)));
    bool started = false;
    detach(startPairing(&model, &started), "pairing");
    if (!waitFor([&] { return started && !model.pairingQRCodeURLText().isEmpty(); }, 60'000) ||
        !waitFor([&] { return service.openStreamCount() == 1; }, 60'000))
        return false;
    service.phone().scanQrCode(model.pairingQRCodeURLText());
    if (!waitFor(
            [&] {
                return model.screen() == PMAppModel::Screen::Ready &&
                       model.connectionStatusText() == QStringLiteral("Connected");
            },
            60'000))
        return false;
    bool disconnected = false;
    detach(disconnectClient(model.client(), &disconnected), "disconnect");
    return waitFor([&] { return disconnected; }, 60'000);
}

void BM_BackgroundIdle(benchmark::State &state)
{
    for (auto _ : state) {
        fakes::FakeService service;
        service.phone().data().seedSample();
        QTemporaryDir root;
        if (!pair(service, root.path())) {
            state.SkipWithError("pairing failed");
            return;
        }
        const Endpoints endpoints = endpointsOf(service);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--child"), root.path(), endpoints.instantMessagingBaseURL,
                     endpoints.instantMessagingBaseURLGoogle, endpoints.messagesBaseURL,
                     endpoints.pairingHelpBaseURL, QString::number(g_seconds)});
        // The service answers the child from this event loop.
        if (!waitFor([&] { return child.state() == QProcess::NotRunning; },
                     (2 * g_seconds + 120) * 1000) ||
            child.exitCode() != 0) {
            state.SkipWithError("the application did not finish its measurement");
            return;
        }
        const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
        if (figures.size() != 5) {
            state.SkipWithError("the application printed no figures");
            return;
        }
        const double perMinute = 60.0 / g_seconds;
        const double openCpu = figures[0].toDouble() / 1000 * perMinute;
        const double closedCpu = figures[2].toDouble() / 1000 * perMinute;
        const double openRss = figures[1].toDouble() / 1024;
        const double closedRss = figures[3].toDouble() / 1024;
        const double closedAtOnceRss = figures[4].toDouble() / 1024;
        state.counters["cpu_s_per_min_open"] = openCpu;
        state.counters["cpu_s_per_min_closed"] = closedCpu;
        state.counters["rss_MB_open"] = openRss;
        state.counters["rss_MB_closed"] = closedRss;
        state.counters["rss_MB_closed_at_once"] = closedAtOnceRss;
        state.counters["cpu_closed_over_open"] = openCpu > 0 ? closedCpu / openCpu : 0;
        state.counters["rss_closed_over_open"] = openRss > 0 ? closedRss / openRss : 0;
        std::printf("platform %s\n"
                    "window open:   %.3f s CPU per idle minute, %.1f MB resident\n"
                    "window closed: %.3f s CPU per idle minute, %.1f MB resident (%.1f MB 5 s "
                    "after closing; goals: under 0.3 s; no more than open)\n",
                    qPrintable(environment.value(QStringLiteral("QT_QPA_PLATFORM"))), openCpu,
                    openRss, closedCpu, closedRss, closedAtOnceRss);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) {
        QGuiApplication application(argc, argv);
        PalometApp::configure(application);
        ui::installIconFallbacks();
        return runChild(application.arguments().mid(2));
    }
    QCoreApplication application(argc, argv);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            g_seconds = std::max(1, std::atoi(argv[i + 1]));
    }
    benchmark::RegisterBenchmark("background/idle", BM_BackgroundIdle)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    bench::initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
