// A second launch of Palomet while one runs: from starting the program to its end, having handed
// its request to the running one, from the menu ("palomet") and at login ("palomet --background").
// The baseline, measured in the same run: a full start of the first one, from starting the
// program to its event loop answering on the bus with its window made. Reported: medians in ms
// and the ratios hand-over/start (goal: a small fraction of it, and a fraction of a second in the
// Release tree).
//
// Everything runs on a private session bus (a dbus-daemon of this program with a configuration
// that starts nothing) with a scratch home, offscreen unless QT_QPA_PLATFORM says otherwise:
// nothing of the user's session is touched. "--samples N" changes the number of samples (5);
// "--program PATH" measures another build of the program (an older one, to compare).

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "QuickRun.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

const QString kName = QStringLiteral("com.corvane.Palomet");
constexpr int kLimitMs = 120'000;
int g_samples = 5;

std::map<std::string, std::vector<double>> g_samplesMs;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The private session: its bus and its home, for every program this run starts.
class Session
{
public:
    bool start()
    {
        for (const char *sub : {"home", "home/.local/share", "home/.config", "run", "bus"})
            QDir().mkpath(m_dir.filePath(QLatin1String(sub)));
        QFile::setPermissions(m_dir.filePath(QStringLiteral("run")), QFileDevice::ReadOwner |
                                                                         QFileDevice::WriteOwner |
                                                                         QFileDevice::ExeOwner);
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                     "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:dir=" +
                     QFile::encodeName(m_dir.filePath(QStringLiteral("bus"))) +
                     "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                     "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                     "<allow own=\"*\"/></policy></busconfig>\n");
        config.close();
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config.fileName(),
                        QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForReadyRead(kLimitMs))
            return false;
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
        m_bus = QDBusConnection::connectToBus(m_address, QStringLiteral("bench"));
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        m_environment.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                             m_dir.filePath(QStringLiteral("run")));
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"),
                             m_dir.filePath(QStringLiteral("home/.local/share")));
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                             m_dir.filePath(QStringLiteral("home/.config")));
        if (!m_environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
            m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
        m_environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
        return m_bus.isConnected();
    }
    ~Session()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("bench"));
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(kLimitMs))
            m_daemon.kill();
    }

    QDBusConnection &bus() { return m_bus; }
    const QProcessEnvironment &environment() const { return m_environment; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QDBusConnection m_bus{QString()};
    QProcessEnvironment m_environment;
};

std::unique_ptr<Session> g_session;
QString g_program;

// Palomet's event loop has answered a call of its own interface: it is started, window and all.
bool answers(QDBusConnection &bus)
{
    QDBusMessage probe = QDBusMessage::createMethodCall(
        kName, QStringLiteral("/com/corvane/Palomet"),
        QStringLiteral("org.freedesktop.Application"), QStringLiteral("ActivateAction"));
    probe << QStringLiteral("no-such-action") << QVariantList() << QVariantMap();
    probe.setAutoStartService(false);
    const QDBusMessage reply = bus.call(probe, QDBus::Block, kLimitMs);
    return reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.InvalidArgs");
}

// Starts the first Palomet; its time to answer in ms, or a negative value.
double startFirst(QProcess &first)
{
    QElapsedTimer clock;
    clock.start();
    first.setProcessEnvironment(g_session->environment());
    first.start(g_program, {});
    if (!first.waitForStarted(kLimitMs))
        return -1;
    while (!g_session->bus().interface()->isServiceRegistered(kName).value()) {
        if (clock.elapsed() > kLimitMs || first.state() == QProcess::NotRunning)
            return -1;
        QThread::msleep(2);
    }
    return answers(g_session->bus()) ? double(clock.nsecsElapsed()) / 1e6 : -1;
}

void stop(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(kLimitMs))
        process.kill();
    process.waitForFinished(kLimitMs);
    while (g_session->bus().interface()->isServiceRegistered(kName).value())
        QThread::msleep(2);
}

void fullStart(benchmark::State &state)
{
    for (auto _ : state) {
        QProcess first;
        const double ms = startFirst(first);
        stop(first);
        if (ms < 0) {
            state.SkipWithError("Palomet did not start");
            return;
        }
        state.SetIterationTime(ms / 1000);
        g_samplesMs["start"].push_back(ms);
    }
}

void secondLaunch(benchmark::State &state, const QStringList &arguments, const char *key)
{
    QProcess first;
    if (startFirst(first) < 0) {
        state.SkipWithError("the first Palomet did not start");
        return;
    }
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QProcess second;
        second.setProcessEnvironment(g_session->environment());
        second.start(g_program, arguments);
        if (!second.waitForFinished(kLimitMs) || second.exitCode() != 0) {
            state.SkipWithError("the second launch did not hand over");
            break;
        }
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000);
        g_samplesMs[key].push_back(ms);
    }
    stop(first);
}

} // namespace

int main(int argc, char **argv)
{
    g_program = QStringLiteral(PALOMET_PROGRAM);
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--samples")
            g_samples = std::max(1, QByteArray(argv[i + 1]).toInt());
        if (QByteArray(argv[i]) == "--program")
            g_program = QString::fromLocal8Bit(argv[i + 1]);
    }
    QCoreApplication application(argc, argv);
    g_session = std::make_unique<Session>();
    if (!g_session->start()) {
        std::fprintf(stderr, "no private session bus (dbus-daemon)\n");
        return 1;
    }
    benchmark::RegisterBenchmark("FullStart", fullStart)
        ->Iterations(palomet::bench::iterations(g_samples))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SecondLaunch/menu",
                                 [](benchmark::State &state) { secondLaunch(state, {}, "menu"); })
        ->Iterations(palomet::bench::iterations(g_samples))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SecondLaunch/background",
                                 [](benchmark::State &state) {
                                     secondLaunch(state, {QStringLiteral("--background")},
                                                  "background");
                                 })
        ->Iterations(palomet::bench::iterations(g_samples))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    palomet::bench::initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double start = median(g_samplesMs["start"]);
    std::printf("\nSecond launch while Palomet runs (medians of %d):\n", g_samples);
    std::printf("%-24s %10s %10s\n", "", "ms", "x_start");
    std::printf("%-24s %10.1f %10.2f\n", "full start (baseline)", start, 1.0);
    for (const char *key : {"menu", "background"}) {
        const double ms = median(g_samplesMs[key]);
        std::printf("%-24s %10.1f %10.3f\n", (std::string("hand-over, ") + key).c_str(), ms,
                    start > 0 ? ms / start : 0.0);
    }
    g_session.reset();
    return 0;
}
