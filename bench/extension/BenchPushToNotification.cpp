// A push's way to the screen: from the distributor's Message call to the notification on the
// notification server, with the push connector started by the bus for it (cold) and already
// running (warm). Each against a baseline of the same run:
//  - cold: the bus starting a minimal Qt D-Bus program (palomet-fake-application) and its first
//    answer; the ratio shows what the connector's own start and work add to any started program;
//  - warm: one Notify call to the same notification server from here; the ratio shows what the
//    connector adds to the notification itself (decryption, keys, the shared table).
// Run it inside a private session bus: tests/support/with-private-bus bench_push_to_notification.
// The connector is the extension's test host under the benchmark's own bus names.
#include "FakeDistributor.h"
#include "FakeNotificationServer.h"
#include "SessionServices.h"
#include "WebPushSender.h"

#include "AppBusNames.h"
#include "P256PrivateKey.h"
#include "SharedGroupContainer.h"
#include "UnifiedPush.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "QuickRun.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace {

using namespace palomet;
using test::FakeDistributor;
using test::FakeNotificationServer;

const QString kCold = QStringLiteral("com.corvane.PalometBench.ColdConnector");
const QString kWarm = QStringLiteral("com.corvane.PalometBench.WarmConnector");
const QString kApplication = QStringLiteral("com.corvane.PalometBench");

struct Bench
{
    Bench()
    {
        if (!QDBusConnection::sessionBus().isConnected() || !notifications.isRunning() ||
            !distributor.isRunning())
            throw std::runtime_error("run it inside tests/support/with-private-bus");
        QFile keys(dir.filePath(QStringLiteral("keys")));
        keys.open(QIODevice::WriteOnly);
        keys.write(key.rawRepresentation().toHex() + '\n' + auth.toHex() + '\n');
        keys.close();
        // The cold connector ends as soon as it is idle; the warm one stays.
        install(kCold, keys.fileName(), 1, 1);
        install(kWarm, keys.fileName(), 600'000, 600'000);
        Preferences *suite = group.suite();
        suite->setValue(QLatin1String(unifiedpush::tokenKey), token);
        suite->setValue(QLatin1String(unifiedpush::distributorKey), distributor.busName());
        body = fakes::encryptWebPush(R"({"sender":"Ann","text":"Lunch?","conversationId":"c-1"})",
                                     key.publicKey().x963Representation(), auth);
    }

    static void install(const QString &name, const QString &keys, int idleMs, int lingerMs)
    {
        test::installSessionService(
            name, {QStringLiteral(PALOMET_EXTENSION_TESTHOST), QStringLiteral("--push-connector"),
                   QStringLiteral("http://127.0.0.1:9"), QStringLiteral("http://127.0.0.1:9"),
                   QStringLiteral("http://127.0.0.1:9"), QStringLiteral("key"), name, kApplication,
                   keys, QString::number(idleMs), QString::number(lingerMs)});
    }

    // From the distributor's call until the notification is on the server, in seconds.
    double pushToNotification(const QString &connector)
    {
        const int before = int(notifications.notifyCalls().size());
        QElapsedTimer timer;
        timer.start();
        distributor.sendMessage(connector, 2, token, body, QStringLiteral("m%1").arg(++sent));
        if (!notifications.waitForNotifyCount(before + 1))
            throw std::runtime_error("no notification");
        return double(timer.nsecsElapsed()) / 1e9;
    }

    QTemporaryDir dir;
    P256PrivateKey key = P256PrivateKey::generate();
    QByteArray auth = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    QString token = QStringLiteral("bench-token");
    FakeNotificationServer notifications{{QStringLiteral("body"), QStringLiteral("actions")}};
    FakeDistributor distributor;
    XdgSharedGroupContainer group;
    QByteArray body;
    int sent = 0;
    int baselines = 0;
};

Bench &bench()
{
    static Bench instance;
    return instance;
}

// Mean seconds of the baselines, measured just before the benchmark they belong to.
double g_coldBaseline = 0;
double g_warmBaseline = 0;

// The benchmark's mean against its baseline's ("x_baseline": 3 means three times as long).
void ratio(benchmark::State &state, double total, double baseline)
{
    const double mean = total / double(state.iterations());
    state.counters["mean_ms"] = mean * 1000;
    if (baseline > 0)
        state.counters["x_baseline"] = mean / baseline;
}

void BM_ColdBaselineStartAQtDBusProgram(benchmark::State &state)
{
    Bench &b = bench();
    QTemporaryDir records;
    double total = 0;
    for (auto _ : state) {
        // A name of its own each time, so the bus starts the program again.
        const QString name =
            QStringLiteral("com.corvane.PalometBench.Baseline%1").arg(++b.baselines);
        test::installSessionService(name, {QStringLiteral(PALOMET_FAKE_APPLICATION), name,
                                           records.filePath(QStringLiteral("calls"))});
        QDBusMessage call = QDBusMessage::createMethodCall(
            name, AppBusNames::objectPath(name), QStringLiteral("org.freedesktop.Application"),
            QStringLiteral("Activate"));
        call << QVariantMap();
        QElapsedTimer timer;
        timer.start();
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 25'000);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        total += seconds;
        state.SetIterationTime(seconds);
        if (reply.type() != QDBusMessage::ReplyMessage)
            throw std::runtime_error("the baseline program did not answer");
    }
    g_coldBaseline = total / double(state.iterations());
}
BENCHMARK(BM_ColdBaselineStartAQtDBusProgram)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::iterations(20));

void BM_ColdPushToNotification(benchmark::State &state)
{
    Bench &b = bench();
    double total = 0;
    for (auto _ : state) {
        // Started afresh each time: wait until the last one has let go of its name.
        if (!FakeDistributor::waitUntil([] { return !test::hasBusOwner(kCold); }))
            throw std::runtime_error("the connector did not end");
        const double seconds = b.pushToNotification(kCold);
        total += seconds;
        state.SetIterationTime(seconds);
    }
    ratio(state, total, g_coldBaseline);
}
BENCHMARK(BM_ColdPushToNotification)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::iterations(20));

void BM_WarmBaselineOneNotifyCall(benchmark::State &state)
{
    bench();
    double total = 0;
    for (auto _ : state) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"),
            QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        call << QStringLiteral("Palomet") << uint(0) << QString() << QStringLiteral("Ann")
             << QStringLiteral("Lunch?") << QStringList() << QVariantMap() << int(-1);
        QElapsedTimer timer;
        timer.start();
        QDBusConnection::sessionBus().call(call, QDBus::Block, 25'000);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        total += seconds;
        state.SetIterationTime(seconds);
    }
    g_warmBaseline = total / double(state.iterations());
}
BENCHMARK(BM_WarmBaselineOneNotifyCall)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::iterations(200));

void BM_WarmPushToNotification(benchmark::State &state)
{
    Bench &b = bench();
    b.pushToNotification(kWarm); // started once, outside the measurement
    double total = 0;
    for (auto _ : state) {
        const double seconds = b.pushToNotification(kWarm);
        total += seconds;
        state.SetIterationTime(seconds);
    }
    ratio(state, total, g_warmBaseline);
}
BENCHMARK(BM_WarmPushToNotification)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::iterations(200));

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    bench::initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
