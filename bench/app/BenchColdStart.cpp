// Cold start of the conversation list: from making the application (model, window, QML) with N
// cached conversations to the first frame that shows the list, offscreen, against a bare QML
// ListView showing the same N rows from a plain list model in the same run; and the resident
// memory of each once the list is on screen. N = 1,000 and 10,000.
//
// Then the memory of use: the application with 100 cached conversations of 1,000 messages each
// opens every one in turn (its messages on screen) and reports its resident memory after the
// last, against the bare list of 1,000 rows.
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

#include "QuickRun.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using namespace palomet;

namespace {

const std::vector<std::int64_t> sizes = bench::sizes({1000, 10000});
// Writer and reader share this number: writeCache stores this many messages per conversation, and
// runOpening waits until the message list counts exactly as many.
const int messagesPerConversation = 1000;
// Counts messages, not conversations: 100000 / 1000 gives 100 conversations, 3000 / 1000 gives 3.
// Keep it a multiple of messagesPerConversation and different from each entry in sizes, because it
// is also a key in cacheDirectories, where an equal key would replace that size's cache.
const int openedMessages = bench::fullOrQuick(100000, 3000); // in 100 conversations

// Picks the number out of the line "VmRSS:   153600 kB": the six characters of the label are cut,
// the rest is trimmed and split at spaces, giving 153600. The result is -1 when the file cannot be
// opened or has no such line.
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

// Depends on nothing but i, so the cache read by the application and the rows built by BareRows
// carry the same names and snippets even though they are made in different processes.
conversations::Conversation sampleConversation(int i)
{
    conversations::Conversation c;
    // runOpening, sampleMessage and writeCache build the same id from 100000 plus the index;
    // change them together.
    c.set_conversationid(std::to_string(100000 + i));
    // Rows 0, 7, 14 and so on are groups by name alone; they get the same two participants as the
    // others.
    c.set_name(i % 7 == 0 ? "Climbing group " + std::to_string(i) : "Contact " + std::to_string(i));
    // Timestamps fall as i grows, so row 0 is the newest: row 2 gets 1'700'000'000'000'000 -
    // 120'000'000 = 1'699'999'880'000'000.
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

// Each third message, starting with k = 0, is outgoing. The flag also sets the status, the
// participant id and the sender, so that these agree within one message. As with conversations, a
// higher index means an older timestamp.
conversations::Message sampleMessage(int conversation, int k)
{
    conversations::Message m;
    const bool fromMe = k % 3 == 0;
    // The conversation is part of the id, which keeps ids distinct across conversations: message
    // 12 of conversation 5 is "m5-12".
    m.set_messageid("m" + std::to_string(conversation) + "-" + std::to_string(k));
    m.set_conversationid(std::to_string(100000 + conversation));
    m.set_timestamp(1'700'000'000'000'000LL - std::int64_t(k) * 90'000'000LL);
    m.set_participantid(fromMe ? "me" : "p" + std::to_string(conversation));
    m.mutable_messagestatus()->set_status(fromMe ? conversations::OUTGOING_DELIVERED
                                                 : conversations::INCOMING_COMPLETE);
    auto *sender = m.mutable_senderparticipant();
    sender->set_isme(fromMe);
    sender->set_firstname(fromMe ? "Me" : "Contact " + std::to_string(conversation));
    m.add_messageinfo()->mutable_messagecontent()->set_content(
        "Message " + std::to_string(k) + ": are we still on for the climb on Saturday at " +
        std::to_string(k % 24) + ":00?");
    return m;
}

// The first frame after which `ready` holds, then quit.
void quitOnFirstFrameWhere(QQuickWindow *window, std::function<bool()> ready,
                           const QElapsedTimer &clock)
{
    // The clock is captured by reference and read when a frame arrives, so the caller's timer must
    // live until the event loop has returned. The condition is copied into the connection.
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, ready, &clock]() {
        if (!ready())
            return;
        // Read before residentKilobytes(), so that the time spent on reading /proc is not part of
        // the result.
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        std::printf("%.3f %ld\n", ms, residentKilobytes());
        std::fflush(stdout);
        // Later frames would satisfy the condition too and print a second line, and runOnce
        // accepts exactly two fields.
        QObject::disconnect(window, &QQuickWindow::frameSwapped, window, nullptr);
        // Quitting from a timer also works if the frame comes before exec() has started, when a
        // direct quit() would have no effect.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    });
}

// Searches depth first through the visual children, not the QObject children, because items
// created by a view's delegate are reached through their visual parent. Returns the first match,
// or null when the root is null or no item has the name.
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

// The cached data comes from the directory the parent prepared, while preferences and the shared
// group live in the child's own scratch directory and so start empty in each run. The scratch
// directory must outlive the application that uses this environment.
PMAppEnvironment benchEnvironment(const QTemporaryDir &scratch, const QString &cacheRoot)
{
    PMAppEnvironment environment;
    environment.storageDirectory = cacheRoot;
    environment.defaults =
        std::make_shared<Preferences>(scratch.filePath(QStringLiteral("Palomet.ini")));
    environment.sharedGroup = std::make_shared<XdgSharedGroupContainer>(scratch.path());
    auto factory = std::make_shared<test::FakeClientFactory>(environment.clock);
    // Logged in; its connect takes longer than the measurement.
    factory->willMake()->delay(test::ClientOp::connect, std::chrono::hours(1));
    environment.clientFactory = factory;
    return environment;
}

int runApplication(int rows, const QString &cacheRoot)
{
    QTemporaryDir scratch;
    QElapsedTimer clock;
    // Started before the application is made, so the model, the window and the QML loading all
    // count. The QGuiApplication already exists by then and does not.
    clock.start();
    PalometApp app(benchEnvironment(scratch, cacheRoot));
    if (!app.load())
        return 1;
    quitOnFirstFrameWhere(
        app.window(),
        [&app, rows]() {
            // Looked up again at each frame, since the list may not exist yet when the first ones
            // are drawn.
            QQuickItem *list =
                findItem(app.window()->contentItem(), QStringLiteral("conversationList"));
            // The count alone can be right before a row has been created, so the list's content
            // item must have children as well.
            return list && list->property("count").toInt() == rows &&
                   !list->property("contentItem").value<QQuickItem *>()->childItems().isEmpty();
        },
        clock);
    return QGuiApplication::exec();
}

// Opens each cached conversation in turn, each once its predecessor's messages are on screen;
// prints the time for all and the resident memory after the last.
int runOpening(int conversations, const QString &cacheRoot)
{
    QTemporaryDir scratch;
    PalometApp app(benchEnvironment(scratch, cacheRoot));
    if (!app.load())
        return 1;
    // Started after load(), so the time covers showing the conversations and not making the
    // application.
    QElapsedTimer clock;
    clock.start();
    QQuickWindow *window = app.window();
    PMAppModel *model = app.model();
    // Index of the conversation being waited for. Conversation 0 is not requested here: the first
    // wait relies on the model selecting it by itself after loading.
    int opened = 0;
    // Links the two handlers below: the poll sets it once the expected messages are in the list,
    // and the next swapped frame uses it up and moves on.
    bool shown = false;
    const auto idOf = [](int i) { return QString::number(100000 + i); };
    // Polled: the model loads the cache on its disk thread; a frame after the list holds them
    // shows them.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, window, [&]() {
        QQuickItem *list = findItem(window->contentItem(), QStringLiteral("messageList"));
        // The id has to match as well as the count, because the conversations all hold the same
        // number of messages and the predecessor's list would pass the count test.
        shown = model->selectedConversationIDText() == idOf(opened) && list &&
                list->property("count").toInt() == messagesPerConversation;
        // An unchanged scene draws no new frame, and without one the handler below would not run
        // and the sequence would stall.
        if (shown)
            window->update();
    });
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&]() {
        if (!shown)
            return;
        // Cleared before the next request; otherwise a frame still showing this conversation could
        // be counted as the next one.
        shown = false;
        // With 100 conversations, requests go out for indexes 1 to 99; the hundredth frame counted
        // makes opened 100 and falls through to the report.
        if (++opened < conversations) {
            model->requestSelectConversation(idOf(opened));
            return;
        }
        std::printf("%.3f %ld\n", double(clock.nsecsElapsed()) / 1e6, residentKilobytes());
        std::fflush(stdout);
        poll.stop();
        QObject::disconnect(window, &QQuickWindow::frameSwapped, window, nullptr);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    });
    poll.start(2);
    return QGuiApplication::exec();
}

// The bare baseline: the same rows, texts filled in directly, in a plain ListView.
class BareRows : public QAbstractListModel
{
public:
    // Converts all the texts up front, so data() merely hands out finished strings. runBare
    // constructs the model with its clock running, so this work is part of the baseline's time.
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
        // The list is flat: a valid parent is a row, and rows have no children.
        return parent.isValid() ? 0 : int(m_titles.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        return role == Qt::UserRole + 1 ? m_titles.at(index.row()) : m_snippets.at(index.row());
    }
    QHash<int, QByteArray> roleNames() const override
    {
        // The delegate in runBare declares required properties with these names; a role renamed
        // here must be renamed there too.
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
    // Declared before the engine and therefore destroyed after it, so the QML does not outlive the
    // model it shows.
    BareRows model(rows);
    QQmlApplicationEngine engine;
    // Has to be set before loadData(), since the ListView looks up "rows" while the QML is being
    // created.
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
    // When the QML fails to load there is no root object; value(0) then gives null and the child
    // exits with 1.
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

// Expects "--child", the kind, the row count and the cache directory, in that order. The bare list
// takes no data from the cache directory, though the parent passes one for each kind.
int runChild(int argc, char **argv)
{
    // QGuiApplication picks its platform in the constructor, so this must come first. It also
    // replaces a value inherited from the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    PalometApp::configure(application);
    const QByteArray kind = argv[2];
    const int rows = QByteArray(argv[3]).toInt();
    if (kind == "app")
        return runApplication(rows, QString::fromLocal8Bit(argv[4]));
    // Here the row count is the total number of messages: 100000 becomes 100 conversations to
    // open.
    if (kind == "opened")
        return runOpening(rows / messagesPerConversation, QString::fromLocal8Bit(argv[4]));
    return runBare(rows);
}

// --- parent -------------------------------------------------------------------------------------

struct Sample
{
    // Measured by the child itself, so the time to launch the process is not in it.
    double ms = 0;
    double rssKB = 0;
};
// Keyed by kind and row count, with openedMessages as the count for "opened". coldStart appends
// while the benchmarks run and main reads the sets afterwards; looking up a key without samples
// gives an empty set.
std::map<std::pair<std::string, int>, std::vector<Sample>> samples;
QString selfPath;
std::map<int, QString> cacheDirectories;
// Keeps the temporary directories alive until the program ends. A QTemporaryDir removes its
// directory when destroyed, and the children still have to read the caches.
std::vector<std::unique_ptr<QTemporaryDir>> scratchDirectories;

// `rows` conversations; with `messagesEach`, that many cached messages in every one.
void writeCache(int rows, const QString &storage, int messagesEach = 0)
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
    // With messagesEach at 0 the loop is skipped and the cache holds conversations alone.
    for (int i = 0; i < rows && messagesEach > 0; ++i) {
        client::ListMessagesResponse messages;
        for (int k = 0; k < messagesEach; ++k)
            *messages.add_messages() = sampleMessage(i, k);
        cache->saveMessages(QString::number(100000 + i), std::move(messages));
    }
    // The readers are other processes, so the data must be on disk before this function returns.
    cache->flushBlocking();
}

QString prepareCache(int rows, int messagesEach = 0)
{
    auto dir = std::make_unique<QTemporaryDir>();
    // The path is taken while dir still owns the directory; the move below hands over ownership
    // and leaves the path valid.
    const QString storage = dir->filePath(QStringLiteral("Quorlin"));
    writeCache(rows, storage, messagesEach);
    scratchDirectories.push_back(std::move(dir));
    return storage;
}

// Returns nothing when the child takes longer than 120 seconds, exits with an error or prints
// something other than two fields. "812.407 153600" becomes 812.407 ms and 153600 kB.
std::optional<Sample> runOnce(const std::string &kind, int rows)
{
    QProcess child;
    // Error output goes straight to the terminal, so messages from the child stay visible and do
    // not mix with the figures parsed from standard output.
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
        // Google Benchmark expects seconds: 812.4 ms is passed as 0.8124.
        state.SetIterationTime(sample->ms / 1000.0);
        // The counter shows the last iteration's memory; the medians printed by main come from the
        // stored samples.
        rss = sample->rssKB;
    }
    state.counters["rss_MB"] = rss / 1024.0;
}

// Sorts its own copy, so the caller's order is kept. For an even count it takes the upper of the
// two middle values: 1, 2, 3, 4 gives 3. An empty set gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // Must be handled before an application object is made here, because runChild creates a
    // QGuiApplication and a process may have just one.
    if (argc >= 4 && QByteArray(argv[1]) == "--child")
        return runChild(argc, argv);
    // A cache that stays, for running one child by hand under a profiler:
    // --write-cache ROWS DIR [MESSAGES_EACH].
    if ((argc == 4 || argc == 5) && QByteArray(argv[1]) == "--write-cache") {
        QCoreApplication application(argc, argv);
        writeCache(QByteArray(argv[2]).toInt(), QString::fromLocal8Bit(argv[3]),
                   argc == 5 ? QByteArray(argv[4]).toInt() : 0);
        return 0;
    }

    QCoreApplication application(argc, argv);
    selfPath = QCoreApplication::applicationFilePath();
    // Written before the benchmarks start, and shared by the runs of one size, so writing the
    // cache is not part of a sample.
    for (int rows : sizes)
        cacheDirectories[rows] = prepareCache(rows);
    // In a full run this writes 100 conversations of 1,000 messages, filed under the key 100000
    // that coldStart later receives as its row count.
    cacheDirectories[openedMessages] =
        prepareCache(openedMessages / messagesPerConversation, messagesPerConversation);
    for (const char *kind : {"bare", "app"}) {
        benchmark::RegisterBenchmark((std::string("ColdStartToListFrame/") + kind).c_str(),
                                     [kind](benchmark::State &state) { coldStart(state, kind); })
            ->ArgsProduct({sizes})
            ->Iterations(bench::iterations(5))
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    // Goes through the same coldStart; its time is that of opening all the conversations, not of a
    // start.
    benchmark::RegisterBenchmark("OpenEveryConversation/app",
                                 [](benchmark::State &state) { coldStart(state, "opened"); })
        ->Arg(openedMessages)
        ->Iterations(bench::iterations(5))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    bench::initialize(&argc, argv);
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
        // The ratio is taken between the two medians, not run by run: 350 ms against 200 ms prints
        // 1.75. Without bare samples the median is 0, and the guard prints 0.00 instead of
        // dividing by it.
        std::printf("%8d %12.1f %12.1f %8.2f %12.1f %12.1f %12.1f\n", rows, bare, app,
                    bare > 0 ? app / bare : 0.0, median(bareRss), median(appRss),
                    median(appRss) - median(bareRss));
        std::printf("%8s %12s %12s %8s %12s %12s\n", "range", range(bareMs).c_str(),
                    range(appMs).c_str(), "", range(bareRss).c_str(), range(appRss).c_str());
    }
    std::printf("Goals: x_bare <= 2.00, app-bare <= 50 MB.\n");

    std::vector<double> openedRss, bareRss;
    for (const Sample &s : samples[{"opened", openedMessages}])
        openedRss.push_back(s.rssKB / 1024.0);
    // The baseline comes from the cold start samples of the bare list; no extra children are run
    // for it.
    for (const Sample &s : samples[{"bare", 1000}])
        bareRss.push_back(s.rssKB / 1024.0);
    // Skipped when no opening run succeeded, rather than printing figures made of zeros.
    if (!openedRss.empty()) {
        std::printf("\nAfter opening 100 conversations of 1,000 cached messages each:\n");
        std::printf("app RSS %.1f MB (%s), bare list of 1,000 rows %.1f MB: app-bare %.1f MB "
                    "(goal <= 50 MB).\n",
                    median(openedRss), range(openedRss).c_str(), median(bareRss),
                    median(openedRss) - median(bareRss));
    }
    return 0;
}
