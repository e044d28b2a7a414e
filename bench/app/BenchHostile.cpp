// Hostile or huge input from the phone and the long poll, through the real application: the
// model with its live client against the in-process fake service and simulated phone, paired,
// with the window open on the conversation the input lands in. For each input, the longest turn
// of the event loop while it is taken in ("max_stall_ms", from a 1 ms timer's gaps; the turn in
// which the fake service is handed the input is not counted), the peak resident memory above the
// settled application's ("rss_MB"), and whether a plain text the phone sends right after it
// reaches the model within 30 s ("live", 1 or 0). Goals: a stall under 100 ms, under 100 MB,
// live.
//
// Each case runs in a fresh child process of this program (honest memory figures):
// "bench_app_hostile --child CASE" prints "<max stall ms> <rss MB> <live>". The parent reports
// each case through Google Benchmark counters.

#include "FakeService.h"
#include "PbliteJson.h"
#include "Playground.h"

#include "PMAppModel.h"
#include "common/SymbolIcons.h"
#include "support/MessageCodec.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include "QuickRun.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "events.pb.h"
#include "rpc.pb.h"

using namespace palomet;

namespace {

const QString conversationID = QStringLiteral("100");

// How large an input is: as its case's name says, or a sixty-fourth of that in a quick run.
int sized(int full)
{
    return bench::fullOrQuick(full, std::max(1, full / 64));
}

long procStatusKilobytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

QByteArray randomBytes(qsizetype size, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(random() & 0xff);
    return bytes;
}

// What a case works with: the fake service and its phone, paired with the application.
struct Bench
{
    Playground &playground;
    fakes::FakeService &service;
    fakes::SimulatedPhone &phone;
    int browserId = 0;
    int nextId = 0;

    QString newResponseID() { return QStringLiteral("hostile-%1").arg(++nextId); }

    // The text of a data element as the phone frames it, for `messageData`.
    QByteArray element(const QString &responseID, const QByteArray &messageData)
    {
        rpc::LongPollingPayload payload;
        auto *incoming = payload.mutable_data();
        incoming->set_responseid(responseID.toStdString());
        incoming->set_bugleroute(rpc::DataEvent);
        incoming->set_messagetype(rpc::BUGLE_MESSAGE);
        *incoming->mutable_mobile() = phone.device();
        incoming->set_messagedata(messageData.constData(), std::size_t(messageData.size()));
        return fakes::pblite::encodeText(payload);
    }

    // An update sealed with the session's keys, framed as a data element.
    QByteArray updateElement(const QString &responseID, const events::UpdateEvents &update)
    {
        return sealedElement(responseID, QByteArray::fromStdString(update.SerializeAsString()));
    }

    QByteArray sealedElement(const QString &responseID, const QByteArray &plaintext)
    {
        rpc::RPCMessageData data;
        data.set_sessionid(phone.activeSessionId().toStdString());
        data.set_action(rpc::GET_UPDATES);
        data.set_encrypteddata(phone.seal(plaintext).toStdString());
        return element(responseID, QByteArray::fromStdString(data.SerializeAsString()));
    }

    conversations::Message incomingMessage(const std::string &id)
    {
        conversations::Message m;
        m.set_messageid(id);
        m.set_conversationid(conversationID.toStdString());
        m.set_participantid("p-hostile");
        m.set_timestamp(std::int64_t(QDateTime::currentMSecsSinceEpoch()) * 1000);
        m.mutable_messagestatus()->set_status(conversations::INCOMING_COMPLETE);
        m.mutable_senderparticipant()->set_fullname("Alice");
        return m;
    }

    // Writes a prepared element as a data element that waits for its acknowledgement.
    void deliver(const QString &responseID, const QByteArray &text)
    {
        service.longPoll().deliverRawData(browserId, responseID, text);
    }
};

// A case prepares its input (the phone's own work, outside the measurement) and returns what
// hands it over; the hand-over may take turns of its own and calls `done` at its end.
using Injection = std::function<void(std::function<void()> done)>;
using Case = std::function<Injection(Bench &)>;

Injection deliverOnce(Bench &bench, QString id, QByteArray text)
{
    return [&bench, id, text](std::function<void()> done) {
        bench.deliver(id, text);
        done();
    };
}

QByteArray smallPicture(int i)
{
    QImage image(24, 24, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 37) % 360, 160, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

const std::vector<std::pair<const char *, Case>> &cases()
{
    static const std::vector<std::pair<const char *, Case>> all = {
        {"attachments_10000",
         [](Bench &b) {
             conversations::Message m = b.incomingMessage("hostile-attachments");
             for (int i = 0; i < sized(10000); ++i) {
                 auto *media = m.add_messageinfo()->mutable_mediacontent();
                 media->set_mediaid("attachment-" + std::to_string(i));
                 media->set_thumbnailmediaid("thumbnail-" + std::to_string(i));
                 media->set_decryptionkey(std::string(32, char('k' + i % 7)));
                 media->set_thumbnaildecryptionkey(std::string(32, char('t' + i % 5)));
                 media->set_mimetype(i % 3 ? "image/jpeg" : "application/pdf");
                 media->set_size(100000 + i);
             }
             events::UpdateEvents update;
             *update.mutable_messageevent()->add_data() = m;
             const QString id = b.newResponseID();
             return deliverOnce(b, id, b.updateElement(id, update));
         }},
        {"escapes_4MB",
         [](Bench &b) {
             const QString id = b.newResponseID();
             QByteArray text = "[null,[\"" + id.toUtf8() + "\",19";
             for (int i = 0; i < 14; ++i)
                 text += ",null";
             text += ",\"";
             for (int i = 0; i < sized(4 * 1024 * 1024 / 6); ++i)
                 text += "\\u00e9";
             text += "\"]]";
             return deliverOnce(b, id, text);
         }},
        {"text_12MB",
         [](Bench &b) {
             conversations::Message m = b.incomingMessage("hostile-text");
             m.add_messageinfo()->mutable_messagecontent()->set_content(
                 std::string(std::size_t(sized(12 * 1000 * 1000)), 'x'));
             events::UpdateEvents update;
             *update.mutable_messageevent()->add_data() = m;
             const QString id = b.newResponseID();
             return deliverOnce(b, id, b.updateElement(id, update));
         }},
        {"random_message_data_8MB",
         [](Bench &b) {
             const QString id = b.newResponseID();
             return deliverOnce(b, id, b.element(id, randomBytes(sized(8 * 1000 * 1000), 8)));
         }},
        {"random_stream_bytes_64KiB",
         [](Bench &b) -> Injection {
             const QByteArray bytes = randomBytes(64 * 1024, 64);
             return [&b, bytes](std::function<void()> done) {
                 b.service.longPoll().sendRawBytes(bytes);
                 done();
             };
         }},
        {"pictures_2000",
         [](Bench &b) {
             conversations::Message m = b.incomingMessage("hostile-pictures");
             for (int i = 0; i < sized(2000); ++i) {
                 const QByteArray picture = smallPicture(i);
                 auto *media = m.add_messageinfo()->mutable_mediacontent();
                 media->set_mediaid("picture-" + std::to_string(i));
                 media->set_mimetype("image/png");
                 media->set_mediadata(picture.constData(), std::size_t(picture.size()));
                 media->set_size(picture.size());
             }
             events::UpdateEvents update;
             *update.mutable_messageevent()->add_data() = m;
             const QString id = b.newResponseID();
             return deliverOnce(b, id, b.updateElement(id, update));
         }},
        {"texts_5000",
         [](Bench &b) -> Injection {
             // Prepared first; handed over a hundred per turn, as a busy stream would bring them.
             auto texts = std::make_shared<std::vector<std::pair<QString, QByteArray>>>();
             for (int i = 0; i < sized(5000); ++i) {
                 conversations::Message m = b.incomingMessage("hostile-burst-" + std::to_string(i));
                 m.set_timestamp(m.timestamp() + i);
                 m.add_messageinfo()->mutable_messagecontent()->set_content("Burst message " +
                                                                            std::to_string(i));
                 events::UpdateEvents update;
                 *update.mutable_messageevent()->add_data() = m;
                 const QString id = b.newResponseID();
                 texts->emplace_back(id, b.updateElement(id, update));
             }
             return [&b, texts](std::function<void()> done) {
                 auto next = std::make_shared<std::size_t>(0);
                 auto timer = std::make_shared<QTimer>();
                 QObject::connect(timer.get(), &QTimer::timeout, [&b, texts, next, timer, done]() {
                     for (int k = 0; k < 100 && *next < texts->size(); ++k, ++*next)
                         b.deliver((*texts)[*next].first, (*texts)[*next].second);
                     if (*next == texts->size()) {
                         timer->stop();
                         done();
                     }
                 });
                 timer->start(0);
             };
         }},
        {"conversation_4MB",
         [](Bench &b) {
             conversations::Conversation c;
             c.set_conversationid(conversationID.toStdString());
             c.set_name(std::string(std::size_t(sized(1024 * 1024)), 'N'));
             c.set_lastmessagetimestamp(std::int64_t(QDateTime::currentMSecsSinceEpoch()) * 1000);
             for (int i = 0; i < 200; ++i) {
                 auto *p = c.add_participants();
                 p->set_fullname(std::string(8 * 1024, char('a' + i % 26)));
                 p->mutable_id()->set_number("+1555" + std::to_string(2000000 + i));
             }
             events::UpdateEvents update;
             *update.mutable_conversationevent()->add_data() = c;
             const QString id = b.newResponseID();
             return deliverOnce(b, id, b.updateElement(id, update));
         }},
        {"protobuf_depth_100000",
         [](Bench &b) {
             // A message event nested 100,000 times in the same field: each level is a tag and
             // the length of all the levels inside it, written outermost first.
             const int depth = sized(100000);
             const auto varint = [](std::size_t value) {
                 std::string bytes;
                 do {
                     bytes += char((value & 0x7f) | (value > 0x7f ? 0x80 : 0));
                     value >>= 7;
                 } while (value);
                 return bytes;
             };
             std::vector<std::size_t> inner(std::size_t(depth) + 1, 0);
             for (int k = 1; k <= depth; ++k)
                 inner[std::size_t(k)] =
                     1 + varint(inner[std::size_t(k - 1)]).size() + inner[std::size_t(k - 1)];
             std::string nested;
             nested.reserve(inner[std::size_t(depth)]);
             for (int k = depth; k >= 1; --k)
                 nested += char(0x1a) + varint(inner[std::size_t(k - 1)]);
             const QString id = b.newResponseID();
             return deliverOnce(b, id, b.sealedElement(id, QByteArray::fromStdString(nested)));
         }},
        {"numbers_2000000",
         [](Bench &b) {
             const QString id = b.newResponseID();
             QByteArray text = "[null,[\"" + id.toUtf8() + "\",19,[";
             text.reserve(4 * 1000 * 1000 + 64);
             for (int i = 0; i < sized(2000000); ++i)
                 text += i ? ",7" : "7";
             text += "]]]";
             return deliverOnce(b, id, text);
         }},
        {"empty_elements_100000",
         [](Bench &b) -> Injection {
             QByteArray bytes;
             for (int i = 0; i < sized(100000); ++i)
                 bytes += ",[]";
             return [&b, bytes](std::function<void()> done) {
                 b.service.longPoll().sendRawBytes(bytes);
                 done();
             };
         }},
        {"unterminated_string_12MiB",
         [](Bench &b) -> Injection {
             QByteArray bytes = ",[null,[\"never-ends\",19,\"";
             bytes += QByteArray(sized(12 * 1024 * 1024), 'u');
             return [&b, bytes](std::function<void()> done) {
                 b.service.longPoll().sendRawBytes(bytes);
                 done();
             };
         }},
    };
    return all;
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

// Runs the event loop until `condition` holds or `ms` pass.
bool spinUntil(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

int runChild(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    PalometApp::configure(application);
    ui::installIconFallbacks();
    const QByteArray name = argv[2];
    const auto found = std::find_if(cases().begin(), cases().end(),
                                    [&name](const auto &c) { return name == c.first; });
    if (found == cases().end())
        return 2;

    Playground playground;
    if (!playground.load())
        return 1;
    PMAppModel &model = *playground.app().model();
    // A first launch: "Get Started", then the QR code, which the phone scans by itself.
    if (!spinUntil(
            [&]() {
                if (model.screen() == PMAppModel::Screen::Welcome)
                    model.requestStart(true);
                else if (model.screen() == PMAppModel::Screen::NeedsPairing &&
                         model.pairingQRCodeURLText().isEmpty())
                    model.requestStartPairing();
                return model.connectionStatusText() == QStringLiteral("Connected") &&
                       !playground.service().phone().activeSessionId().isEmpty();
            },
            120000)) {
        std::fprintf(stderr, "not paired\n");
        return 1;
    }
    model.requestSelectConversation(conversationID);
    QQuickWindow *window = playground.app().window();
    if (!spinUntil(
            [&]() {
                QQuickItem *list = findItem(window->contentItem(), QStringLiteral("messageList"));
                return model.selectedConversationIDText() == conversationID && list &&
                       list->property("count").toInt() > 0;
            },
            30000)) {
        std::fprintf(stderr, "conversation not shown\n");
        return 1;
    }
    // Settled: the first requests answered, the list drawn.
    spinUntil([] { return false; }, bench::fullOrQuick(3000, 200));

    Bench bench{playground, playground.service(), playground.service().phone(),
                playground.service().phone().pairedBrowserId()};
    const Injection inject = found->second(bench);

    const long baseline = procStatusKilobytes("VmRSS:");
    {
        // The peak is measured from here on.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
    }
    QElapsedTimer sinceStart;
    sinceStart.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&]() {
        const qint64 now = sinceStart.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(1);
    const QString liveText = QStringLiteral("Live after ") + QLatin1String(name);
    bool injected = false;
    inject([&]() { injected = true; });
    // The hand-over itself is the fake service's work, not the application's: it copies the
    // input whole and writes it into the socket in one go, megabytes in one turn.
    last = sinceStart.nsecsElapsed();
    spinUntil([&] { return injected; }, 60000);
    playground.service().phone().receiveText(conversationID, liveText);
    // Only rows that came or changed are looked at: a scan of thousands of rows per turn of the
    // loop would slow the very turns being measured.
    bool arrived = false;
    const auto lookAt = [&](int first, int last) {
        const MessageListModel::Rows rows = model.messages();
        for (int row = first; row <= last && std::size_t(row) < rows.size(); ++row) {
            for (const auto &info : rows[std::size_t(row)].messageinfo()) {
                if (info.messagecontent().content() == liveText.toStdString())
                    arrived = true;
            }
        }
    };
    MessageListModel *list = model.messageList();
    // A context that goes before the locals the connections use.
    auto watching = std::make_unique<QObject>();
    QObject::connect(list, &QAbstractItemModel::rowsInserted, watching.get(),
                     [&](const QModelIndex &, int first, int last) { lookAt(first, last); });
    QObject::connect(
        list, &QAbstractItemModel::dataChanged, watching.get(),
        [&](const QModelIndex &from, const QModelIndex &to) { lookAt(from.row(), to.row()); });
    QObject::connect(list, &QAbstractItemModel::modelReset, watching.get(),
                     [&]() { lookAt(0, list->count() - 1); });
    lookAt(0, list->count() - 1);
    const bool live = spinUntil([&] { return arrived; }, 30000);
    watching.reset();
    // A moment for what the input set going to show (pictures, rows) before the figures.
    spinUntil([] { return false; }, bench::fullOrQuick(1500, 100));
    tick.stop();
    const long peak = procStatusKilobytes("VmHWM:");
    std::printf("%.1f %.1f %d\n", double(longest) / 1e6, double(peak - baseline) / 1024.0,
                live ? 1 : 0);
    std::fflush(stdout);
    return 0;
}

QString selfPath;

void runCase(benchmark::State &state, const char *name)
{
    double stall = 0;
    double rss = 0;
    double live = 0;
    for (auto _ : state) {
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(selfPath, {QStringLiteral("--child"), QLatin1String(name)});
        if (!child.waitForFinished(300000)) {
            child.kill();
            child.waitForFinished();
            state.SkipWithError("the child did not finish");
            return;
        }
        const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
        if (child.exitCode() != 0 || figures.size() != 3) {
            std::fprintf(stderr, "%s\n", child.readAllStandardError().right(2000).constData());
            state.SkipWithError("the child failed");
            return;
        }
        stall = figures[0].toDouble();
        rss = figures[1].toDouble();
        live = figures[2].toDouble();
    }
    state.counters["max_stall_ms"] = stall;
    state.counters["rss_MB"] = rss;
    state.counters["live"] = live;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && QByteArray(argv[1]) == "--child")
        return runChild(argc, argv);
    QCoreApplication application(argc, argv);
    selfPath = QCoreApplication::applicationFilePath();
    for (const auto &c : cases()) {
        const char *name = c.first;
        benchmark::RegisterBenchmark((std::string("BM_Hostile/") + name).c_str(),
                                     [name](benchmark::State &state) { runCase(state, name); })
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    bench::initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
