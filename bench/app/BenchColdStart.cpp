// Cold start of the conversation list: from making the application (model, window, QML) with N
// cached conversations to the first frame that shows the list, offscreen, against a bare QML
// ListView showing the same N rows from a plain list model in the same run; and the resident
// memory of each once the list is on screen. N = 1,000 and 10,000.
//
// Each sample runs in a fresh child process of this program (a cold QML engine, honest memory
// figures): "bench_app_startup --child app|bare N <cache directory>" prints "<ms> <rss kB>".
// "bench_app_startup --write-cache N <directory>" leaves such a cache behind for profiling one
// child by hand. The parent reports each sample set through Google Benchmark and then the ratios:
// time app/bare (goal <= 2) and RSS app - bare (goal <= 50 MB).

#include "FakeClient.h"
#include "PalometApp.h"

#include "Preferences.h"
#include "SharedGroupContainer.h"
#include "async/Clock.h"
#include "services/PMCacheStore.h"

#include <QAbstractListModel>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using namespace palomet;

namespace {

const int sizes[] = {1000, 10000};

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

conversations::Conversation sampleConversation(int i)
{
    conversations::Conversation c;
    c.set_conversationid(std::to_string(100000 + i));
    c.set_name(i % 7 == 0 ? "Climbing group " + std::to_string(i) : "Contact " + std::to_string(i));
    c.set_lastmessagetimestamp(1'700'000'000'000'000LL - std::int64_t(i) * 60'000'000LL);
    c.set_unread(i % 5 == 0);
    auto *latest = c.mutable_latestmessage();
    latest->set_displaycontent("See you at the station at " + std::to_string(i % 24) +
                               ":30, I'll bring the tickets");
    latest->set_fromme(i % 3 == 0);
    latest->set_displayname("Contact " + std::to_string(i));
    for (int p = 0; p < 2; ++p) {
        auto *participant = c.add_participants();
        participant->set_fullname(p == 0 ? "Me" : "Contact " + std::to_string(i));
        participant->set_isme(p == 0);
        participant->mutable_id()->set_number("+1555" + std::to_string(1000000 + i));
        participant->set_formattednumber("+1 555-" + std::to_string(1000000 + i));
    }
    return c;
}

// The first frame after which `ready` holds, then quit.
void quitOnFirstFrameWhere(QQuickWindow *window, std::function<bool()> ready,
                           const QElapsedTimer &clock)
{
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, ready, &clock]() {
        if (!ready())
            return;
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        std::printf("%.3f %ld\n", ms, residentKilobytes());
        std::fflush(stdout);
        QObject::disconnect(window, &QQuickWindow::frameSwapped, window, nullptr);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    });
}

QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

int runApplication(int rows, const QString &cacheRoot)
{
    QTemporaryDir scratch;
    QElapsedTimer clock;
    clock.start();

    PMAppEnvironment environment;
    environment.storageDirectory = cacheRoot;
    environment.defaults =
        std::make_shared<Preferences>(scratch.filePath(QStringLiteral("Palomet.ini")));
    environment.sharedGroup = std::make_shared<XdgSharedGroupContainer>(scratch.path());
    auto factory = std::make_shared<test::FakeClientFactory>(environment.clock);
    // Logged in; its connect takes longer than the measurement.
    factory->willMake()->delay(test::ClientOp::connect, std::chrono::hours(1));
    environment.clientFactory = factory;

    PalometApp app(std::move(environment));
    if (!app.load())
        return 1;
    quitOnFirstFrameWhere(
        app.window(),
        [&app, rows]() {
            QQuickItem *list =
                findItem(app.window()->contentItem(), QStringLiteral("conversationList"));
            return list && list->property("count").toInt() == rows &&
                   !list->property("contentItem").value<QQuickItem *>()->childItems().isEmpty();
        },
        clock);
    return QGuiApplication::exec();
}

// The bare baseline: the same rows, texts filled in directly, in a plain ListView.
class BareRows : public QAbstractListModel
{
public:
    explicit BareRows(int rows)
    {
        for (int i = 0; i < rows; ++i) {
            const auto c = sampleConversation(i);
            m_titles.append(QString::fromStdString(c.name()));
            m_snippets.append(QString::fromStdString(c.latestmessage().displaycontent()));
        }
    }
    int rowCount(const QModelIndex &parent) const override
    {
        return parent.isValid() ? 0 : int(m_titles.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        return role == Qt::UserRole + 1 ? m_titles.at(index.row()) : m_snippets.at(index.row());
    }
    QHash<int, QByteArray> roleNames() const override
    {
        return {{Qt::UserRole + 1, "title"}, {Qt::UserRole + 2, "snippet"}};
    }

private:
    QStringList m_titles;
    QStringList m_snippets;
};

int runBare(int rows)
{
    QElapsedTimer clock;
    clock.start();
    BareRows model(rows);
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("rows"), &model);
    engine.loadData(R"(
        import QtQuick
        import QtQuick.Controls
        ApplicationWindow {
            width: 1120; height: 740; visible: true
            ListView {
                objectName: "list"
                anchors.fill: parent
                model: rows
                delegate: Column {
                    required property string title
                    required property string snippet
                    width: ListView.view.width
                    padding: 10
                    Label { text: title }
                    Label { text: snippet }
                }
            }
        })");
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    quitOnFirstFrameWhere(
        window,
        [window, rows]() {
            QQuickItem *list = findItem(window->contentItem(), QStringLiteral("list"));
            return list && list->property("count").toInt() == rows;
        },
        clock);
    return QGuiApplication::exec();
}

int runChild(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    PalometApp::configure(application);
    const QByteArray kind = argv[2];
    const int rows = QByteArray(argv[3]).toInt();
    if (kind == "app")
        return runApplication(rows, QString::fromLocal8Bit(argv[4]));
    return runBare(rows);
}

// --- parent -------------------------------------------------------------------------------------

struct Sample
{
    double ms = 0;
    double rssKB = 0;
};
std::map<std::pair<std::string, int>, std::vector<Sample>> samples;
QString selfPath;
std::map<int, QString> cacheDirectories;
std::vector<std::unique_ptr<QTemporaryDir>> scratchDirectories;

void writeCache(int rows, const QString &storage)
{
    QDir().mkpath(storage);
    QFile credentials(storage + QStringLiteral("/auth_data.json"));
    credentials.open(QIODevice::WriteOnly);
    credentials.write("{}");
    credentials.close();
    ConversationList list;
    for (int i = 0; i < rows; ++i)
        list.push_back(sampleConversation(i));
    auto cache = PMCacheStore::create(storage + QStringLiteral("/Cache"), Clock::system());
    cache->saveConversations(std::move(list));
    cache->flushBlocking();
}

QString prepareCache(int rows)
{
    auto dir = std::make_unique<QTemporaryDir>();
    const QString storage = dir->filePath(QStringLiteral("Quorlin"));
    writeCache(rows, storage);
    scratchDirectories.push_back(std::move(dir));
    return storage;
}

std::optional<Sample> runOnce(const std::string &kind, int rows)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(selfPath, {QStringLiteral("--child"), QString::fromStdString(kind),
                           QString::number(rows), cacheDirectories[rows]});
    if (!child.waitForFinished(120000) || child.exitCode() != 0)
        return std::nullopt;
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 2)
        return std::nullopt;
    return Sample{fields[0].toDouble(), fields[1].toDouble()};
}

void coldStart(benchmark::State &state, const std::string &kind)
{
    const int rows = int(state.range(0));
    double rss = 0;
    for (auto _ : state) {
        const std::optional<Sample> sample = runOnce(kind, rows);
        if (!sample) {
            state.SkipWithError("the child process failed");
            return;
        }
        samples[{kind, rows}].push_back(*sample);
        state.SetIterationTime(sample->ms / 1000.0);
        rss = sample->rssKB;
    }
    state.counters["rss_MB"] = rss / 1024.0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && QByteArray(argv[1]) == "--child")
        return runChild(argc, argv);
    // A cache that stays, for running one child by hand under a profiler.
    if (argc == 4 && QByteArray(argv[1]) == "--write-cache") {
        QCoreApplication application(argc, argv);
        writeCache(QByteArray(argv[2]).toInt(), QString::fromLocal8Bit(argv[3]));
        return 0;
    }

    QCoreApplication application(argc, argv);
    selfPath = QCoreApplication::applicationFilePath();
    for (int rows : sizes)
        cacheDirectories[rows] = prepareCache(rows);
    for (const char *kind : {"bare", "app"}) {
        benchmark::RegisterBenchmark((std::string("ColdStartToListFrame/") + kind).c_str(),
                                     [kind](benchmark::State &state) { coldStart(state, kind); })
            ->Arg(1000)
            ->Arg(10000)
            ->Iterations(5)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Medians, with each sample set's range: the machine is shared, the ratio is what counts.
    const auto range = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        char text[48];
        std::snprintf(text, sizeof text, "%.1f-%.1f", values.empty() ? 0.0 : values.front(),
                      values.empty() ? 0.0 : values.back());
        return std::string(text);
    };
    std::printf("\nCold start to the first frame of the list (medians of 5 runs):\n");
    std::printf("%8s %12s %12s %8s %12s %12s %12s\n", "rows", "bare ms", "app ms", "x_bare",
                "bare RSS MB", "app RSS MB", "app-bare MB");
    for (int rows : sizes) {
        std::vector<double> bareMs, appMs, bareRss, appRss;
        for (const Sample &s : samples[{"bare", rows}]) {
            bareMs.push_back(s.ms);
            bareRss.push_back(s.rssKB / 1024.0);
        }
        for (const Sample &s : samples[{"app", rows}]) {
            appMs.push_back(s.ms);
            appRss.push_back(s.rssKB / 1024.0);
        }
        const double bare = median(bareMs), app = median(appMs);
        std::printf("%8d %12.1f %12.1f %8.2f %12.1f %12.1f %12.1f\n", rows, bare, app,
                    bare > 0 ? app / bare : 0.0, median(bareRss), median(appRss),
                    median(appRss) - median(bareRss));
        std::printf("%8s %12s %12s %8s %12s %12s\n", "range", range(bareMs).c_str(),
                    range(appMs).c_str(), "", range(bareRss).c_str(), range(appRss).c_str());
    }
    std::printf("Goals: x_bare <= 2.00, app-bare <= 50 MB.\n");
    return 0;
}
