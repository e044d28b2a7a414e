/*
 * Runs the application's window once, offscreen, against a fake client and loopback sites, and
 * prints one line of memory, fetch and stall figures. runWindowChild() drives it on the main
 * thread, spinning the event loop while timers raise the texts and move the list. Meanwhile
 * CountingPages redirects links to the PageServer's thread, and StallMeter samples how late the
 * loop turns. The order of steps matters: the baseline comes before the arrivals, and a mark taken
 * before scrolling splits the stall samples into phases. toLine() and fromLine() pass the figures
 * between processes by position alone.
 */
#include "LinkPreviewWindowRun.h"
#include "LinkPreviewWindowTrace.h"

#include "FakeClient.h"
#include "LoopbackHttpServer.h"
#include "PalometApp.h"

#include "Preferences.h"
#include "SharedGroupContainer.h"
#include "services/LinkMetadataFetcher.h"
#include "services/LinkPreviewPictures.h"
#include "services/RegisteredPreferences.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <malloc.h>

#include "QuickRun.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace palomet::bench {

namespace {

using test::ClientOp;
using test::FakeClient;

constexpr int pageLatencyMs = 40; // each answer of a site, as over a good connection
// textOf() picks the site as k % 40, so 1,000 links spread over 40 hosts with 25 pages each.
constexpr int sites = 40;
constexpr int arrivalsPerTick = 25;
constexpr double scrollPixelsPerFrame = 40; // ~2,400 px/s at 60 frames a second
const std::string openID = "500001";
const std::string otherID = "500002";

// Reads one field of the process's status in megabytes, or -1 if the file or the field is missing.
// The kernel gives kB: "VmRSS:   204800 kB" is cut after the field name, trimmed and split at the
// space, and 204800 / 1024 gives 200. Pass the colon too, so that the rest starts with the number.
double statusMB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// A photo-like picture: gradient, hill and grain, so that it compresses like one (~1 MB).
QByteArray photoJpeg(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(70, 130, 200));
    sky.setColorAt(1, QColor(230, 200, 160));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(60, 110, 60));
    // The ellipse starts at half the height and runs off the left and bottom edges, which leaves
    // only its crest in view as a hill.
    painter.drawEllipse(QRect(-size.width() / 4, size.height() / 2, size.width(), size.height()));
    // The painter has to let go of the image before the loop below writes to its pixels directly.
    painter.end();
    auto *random = QRandomGenerator::global();
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // One value from -12 to 11 for all three channels, so the grain changes brightness
            // rather than hue. It is clamped because qRgb() keeps only the low eight bits: -5
            // would wrap to 251 and leave a bright speck.
            const int grain = int(random->bounded(24)) - 12;
            const QRgb c = line[x];
            line[x] = qRgb(qBound(0, qRed(c) + grain, 255), qBound(0, qGreen(c) + grain, 255),
                           qBound(0, qBlue(c) + grain, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "jpeg", 92);
    return bytes;
}

// The sites, on a thread of their own as the network would be: "/news<K>/story/<N>" is a page
// naming "/news<K>/pic/<N>.jpg" and "/news<K>/icon.png"; each answer comes after the latency.
class PageServer
{
public:
    PageServer()
    {
        const QByteArray picture = photoJpeg(QSize(1600, 1000));
        const QByteArray icon = [] {
            QImage image(QSize(64, 64), QImage::Format_RGB32);
            image.fill(QColor(200, 60, 40));
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "png");
            return bytes;
        }();
        m_pictureBytes = picture.size();
        // Calls queued to the context object run on the thread it lives on. The thread must be
        // started before the blocking call below, which would otherwise wait forever.
        m_context.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_context,
            [this, picture, icon] {
                // Created on the server thread, so that the server belongs to it and is driven by
                // its event loop, not by the one whose stalls are measured.
                m_server = new test::LoopbackHttpServer();
                test::LoopbackHttpServer *server = m_server;
                m_server->setHandler([server, picture, icon](test::HttpExchange *exchange) {
                    // The sites keep no record of what they were asked (a test server records
                    // every request): the run measures the application's memory, not its own.
                    server->clearRequests();
                    // The exchange is the timer's context, so one destroyed within the 40 ms takes
                    // its pending answer with it. The lambda's copies of the two bodies share
                    // their data, so waiting answers do not each hold a picture of their own.
                    QTimer::singleShot(pageLatencyMs, exchange, [exchange, picture, icon] {
                        const QByteArray path = exchange->request().path;
                        // "/news3/story/43" splits into "", "news3", "story" and "43": the leading
                        // slash makes four parts. A picture's path has four as well, so the third
                        // part is what tells a page from a picture.
                        const QList<QByteArray> parts = path.split('/');
                        if (parts.size() == 4 && parts[2] == "story") {
                            const QByteArray site = "/" + parts[1];
                            exchange->respond(
                                200,
                                "<!doctype html><html><head><title>Story " + parts[3] +
                                    "</title><meta property=\"og:title\" content=\"Story " +
                                    parts[3] + " of the day, and why it matters\">" +
                                    "<meta property=\"og:image\" content=\"" + site + "/pic/" +
                                    parts[3] + ".jpg\"><link rel=\"icon\" href=\"" + site +
                                    "/icon.png\"></head><body><p>Text</p></body></html>",
                                {{"Content-Type", "text/html; charset=utf-8"}});
                        } else if (path.endsWith(".jpg")) {
                            exchange->respond(200, picture, {{"Content-Type", "image/jpeg"}});
                        } else if (path.endsWith("icon.png")) {
                            exchange->respond(200, icon, {{"Content-Type", "image/png"}});
                        } else {
                            exchange->respond(404);
                        }
                        // Nor do they keep an answered request: a test server keeps each one
                        // for as long as its connection stays open.
                        exchange->deleteLater();
                    });
                });
            },
            Qt::BlockingQueuedConnection);
    }
    ~PageServer()
    {
        // The server is deleted on the thread it lives on, and that needs the thread's event loop
        // still running, so quit() comes after.
        QMetaObject::invokeMethod(
            &m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    // May be called from the main thread: m_server was set before the constructor's blocking call
    // returned, and it keeps that value until the destructor runs.
    quint16 port() const { return m_server->port(); }
    qint64 pictureBytes() const { return m_pictureBytes; }

private:
    QThread m_thread;
    QObject m_context;
    test::LoopbackHttpServer *m_server = nullptr;
    qint64 m_pictureBytes = 0;
};

// The application's own fetcher, pointed at the page server for the made-up sites of the
// links, counting the page fetches under way.
class CountingPages final : public LinkMetadataSource
{
public:
    CountingPages(quint16 port, std::shared_ptr<Clock> clock)
        : m_port(port), m_fetcher(LinkMetadataFetcher::create(std::move(clock)))
    {
        m_fetcher->allowTestEndpoint(QHostAddress::LocalHost, port);
    }
    QCoro::Task<std::optional<LinkMetadata>> fetch(QUrl url, CancellationToken token) override
    {
        const QUrl local(QStringLiteral("http://127.0.0.1:%1/%2%3")
                             .arg(m_port)
                             .arg(url.host().section(QLatin1Char('.'), 0, 0), url.path()));
        ++fetches;
        // Counts from here to the fetcher's answer, so time a caller spends queueing before it
        // calls fetch() does not show in the maximum.
        maxInFlight = std::max(maxInFlight, ++inFlight);
        std::shared_ptr<LinkMetadataFetcher> fetcher = m_fetcher;
        QCoro::Task<std::optional<LinkMetadata>> loading = fetcher->fetch(local, token);
        std::optional<LinkMetadata> metadata = co_await std::move(loading);
        --inFlight;
        if (metadata) {
            // The metadata goes back under the link that was asked for, not under the loopback
            // address it was loaded from.
            metadata->originalURL = url;
            metadata->url = url;
        }
        co_return metadata;
    }
    int inFlight = 0;
    int maxInFlight = 0;
    int fetches = 0;

private:
    quint16 m_port;
    std::shared_ptr<LinkMetadataFetcher> m_fetcher;
};

// Turns of the event loop, as the lateness of a 5 ms timer: a turn that runs long holds the
// next tick back by about as much.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(intervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double now = double(m_clock.nsecsElapsed()) / 1e6;
            // The gap since the previous tick less the interval: a tick 47 ms after the last one
            // counts as 42 ms late. Ticks that come early count as 0.
            if (m_recording)
                m_lateness.push_back(std::max(0.0, now - m_last - intervalMs));
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    void record(bool on)
    {
        m_recording = on;
        // Restarts the gap here, so that time spent before recording began is not taken for the
        // first sample's lateness.
        m_last = double(m_clock.nsecsElapsed()) / 1e6;
    }
    // The samples so far: a phase is the range between two marks.
    std::size_t mark() const { return m_lateness.size(); }
    double longest(std::size_t from = 0, std::size_t to = SIZE_MAX) const
    {
        const std::vector<double> range = samples(from, to);
        return range.empty() ? 0 : *std::max_element(range.begin(), range.end());
    }
    double percentile(double p, std::size_t from = 0, std::size_t to = SIZE_MAX) const
    {
        std::vector<double> sorted = samples(from, to);
        if (sorted.empty())
            return 0;
        std::sort(sorted.begin(), sorted.end());
        // The index is p times the size, rounded down: with 150 samples and p = 0.99 it is 148,
        // the second largest. The cap keeps p = 1 inside the vector.
        return sorted[std::min(sorted.size() - 1, std::size_t(p * double(sorted.size())))];
    }

private:
    std::vector<double> samples(std::size_t from, std::size_t to) const
    {
        // Clamps both ends, so the default SIZE_MAX means "to the end" and a mark past the samples
        // gives an empty range, for which the callers return 0.
        to = std::min(to, m_lateness.size());
        from = std::min(from, to);
        return std::vector<double>(m_lateness.begin() + std::ptrdiff_t(from),
                                   m_lateness.begin() + std::ptrdiff_t(to));
    }
    static constexpr int intervalMs = 5;
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_last = 0;
    bool m_recording = false;
    std::vector<double> m_lateness;
};

// Depth-first search of the visual tree, the root included; null if there is no match. A null root
// is accepted, so it can be called before the window has its content.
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

// Visible rich previews with their picture shown, under `root`.
int shownPictures(QQuickItem *root)
{
    // isVisible() already takes the ancestors into account, so nothing below an invisible item can
    // count and the walk stops there.
    if (!root || !root->isVisible())
        return 0;
    int count = root->objectName() == QLatin1String("linkPreviewImage") ? 1 : 0;
    for (QQuickItem *child : root->childItems())
        count += shownPictures(child);
    return count;
}

conversations::Conversation conversationOf(const std::string &id, const std::string &name,
                                           std::int64_t timestamp)
{
    conversations::Conversation c;
    c.set_conversationid(id);
    c.set_name(name);
    c.set_lastmessagetimestamp(timestamp);
    for (int p = 0; p < 2; ++p) {
        auto *participant = c.add_participants();
        participant->set_fullname(p == 0 ? "Me" : name);
        participant->set_isme(p == 0);
        // Takes the last four characters of the id, "0001" and "0002" for the two conversations
        // here, so their numbers differ.
        participant->mutable_id()->set_number(
            QStringLiteral("+1555000%1").arg(QString::fromStdString(id).right(4)).toStdString());
    }
    return c;
}

// Builds text number k; every fourth one (k = 0, 4, 8...) is the user's own. Ids and timestamps
// both follow k, and k may be negative for texts older than the arrivals, but only without a link,
// since k % sites would then be negative too.
conversations::Message textOf(const std::string &conversation, int k, bool withLink)
{
    conversations::Message m;
    const bool fromMe = k % 4 == 0;
    m.set_messageid(QStringLiteral("m%1").arg(k).toStdString());
    m.set_conversationid(conversation);
    m.set_timestamp(1'700'000'000'000'000LL + std::int64_t(k) * 60'000'000LL);
    m.set_participantid(fromMe ? "me" : "p1");
    m.mutable_messagestatus()->set_status(fromMe ? conversations::OUTGOING_DELIVERED
                                                 : conversations::INCOMING_COMPLETE);
    m.mutable_senderparticipant()->set_isme(fromMe);
    QString text = QStringLiteral("Message %1: have a look at this one").arg(k);
    if (withLink)
        text += QStringLiteral(" https://news%1.example/story/%2").arg(k % sites).arg(k);
    m.add_messageinfo()->mutable_messagecontent()->set_content(text.toStdString());
    return m;
}

// Spins the event loop until `done` holds or `limitMs` passed.
bool spinUntil(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        // Handles what is pending for up to 20 ms and does not sleep when there is nothing, so the
        // condition and the limit are checked even if no event arrives. A handler that runs long
        // can overshoot the limit.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The condition never holds, so this ends by the time limit, and the false it gets back is no
// failure.
void spinFor(int ms)
{
    spinUntil([] { return false; }, ms);
}

} // namespace

// The order of the values is the format: fromLine() reads them back by index, so a new figure must
// be added in both places and to its minimum of 15. QString::number() keeps six significant digits
// (1234.567 becomes 1234.57), and counts must stay below a million, where it switches to an
// exponent that toInt() rejects.
QString WindowRunFigures::toLine() const
{
    const QList<double> values{peakResidentMB,
                               beforeMB,
                               afterLeavingMB,
                               afterLeavingTrimmedMB,
                               double(maxFetchesInFlight),
                               double(fetches),
                               double(previewsShown),
                               maxStallMs,
                               p99StallMs,
                               arrivalMaxStallMs,
                               arrivalP99StallMs,
                               scrollMaxStallMs,
                               scrollP99StallMs,
                               scrollSeconds,
                               seconds};
    QStringList fields;
    for (double value : values)
        fields << QString::number(value);
    return fields.join(QLatin1Char(' '));
}

WindowRunFigures WindowRunFigures::fromLine(const QString &line)
{
    const QStringList lines = line.trimmed().split(QLatin1Char('\n'));
    // Only the last line counts, so anything printed before the figures is skipped. A line with
    // fewer than 15 fields gives figures that are all zero.
    const QStringList f = lines.last().split(QLatin1Char(' '));
    WindowRunFigures figures;
    if (f.size() < 15)
        return figures;
    figures.peakResidentMB = f[0].toDouble();
    figures.beforeMB = f[1].toDouble();
    figures.afterLeavingMB = f[2].toDouble();
    figures.afterLeavingTrimmedMB = f[3].toDouble();
    figures.maxFetchesInFlight = f[4].toInt();
    figures.fetches = f[5].toInt();
    figures.previewsShown = f[6].toInt();
    figures.maxStallMs = f[7].toDouble();
    figures.p99StallMs = f[8].toDouble();
    figures.arrivalMaxStallMs = f[9].toDouble();
    figures.arrivalP99StallMs = f[10].toDouble();
    figures.scrollMaxStallMs = f[11].toDouble();
    figures.scrollP99StallMs = f[12].toDouble();
    figures.scrollSeconds = f[13].toDouble();
    figures.seconds = f[14].toDouble();
    return figures;
}

namespace {
// With PALOMET_BENCH_TRACE set, where the memory is at each step (stderr); set to "arenas",
// what each of malloc's arenas holds too.
void trace(const char *step, PMAppModel *model)
{
    if (!qEnvironmentVariableIsSet("PALOMET_BENCH_TRACE"))
        return;
    // uordblks covers what is in use inside the arenas and leaves out blocks mapped on their own,
    // which hblkhd counts, so the sum is everything malloc has handed out.
    const struct mallinfo2 info = mallinfo2();
    std::fprintf(stderr,
                 "%-16s rss %.1f MB (peak %.1f), malloc in use %.1f MB (mmapped %.1f), previews "
                 "%.1f MB in %d loads %d, pictures held for the view %.1f MB in %d\n",
                 step, statusMB("VmRSS:"), statusMB("VmHWM:"),
                 double(info.uordblks + info.hblkhd) / 1048576.0, double(info.hblkhd) / 1048576.0,
                 double(model->linkPreviews().memoryWeight()) / 1048576.0,
                 int(model->linkPreviews().memoryCount()), int(model->linkPreviews().loadCount()),
                 double(LinkPreviewPictures::heldWeight()) / 1048576.0,
                 int(LinkPreviewPictures::heldCount()));
    if (qEnvironmentVariable("PALOMET_BENCH_TRACE") == QLatin1String("arenas"))
        traceArenas();
}
} // namespace

// Returns 0 once the figures are printed, 1 if the application does not load, 2 if the
// conversation does not open in 20 seconds and 3 if the texts are not all listed within 120.
int runWindowChild(int argc, char **argv, bool withLinks, int messages)
{
    // Qt chooses its platform plugin when the application object is built, so this has to come
    // first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TracingApplication application(argc, argv);
    PalometApp::configure(application);
    QElapsedTimer wall;
    wall.start();

    // The server and the scratch directory are declared before the application and so outlive it:
    // locals are destroyed in reverse order.
    PageServer server;
    QTemporaryDir scratch;
    PMAppEnvironment environment;
    environment.storageDirectory = scratch.filePath(QStringLiteral("data"));
    environment.defaults =
        std::make_shared<Preferences>(scratch.filePath(QStringLiteral("Palomet.ini")));
    environment.sharedGroup = std::make_shared<XdgSharedGroupContainer>(scratch.path());
    auto pages = std::make_shared<CountingPages>(server.port(), environment.clock);
    environment.linkMetadataSource = pages;
    auto factory = std::make_shared<test::FakeClientFactory>(environment.clock);
    factory->phoneConversations =
        ConversationList{conversationOf(openID, "Newsroom", 1'800'000'000'000'000LL),
                         conversationOf(otherID, "Quiet friend", 1'600'000'000'000'000LL)};
    std::shared_ptr<FakeClient> client = factory->willMake();
    // k runs from -20 to -1 here and from 0 in the arrivals, so no message id comes twice and
    // these are the oldest texts.
    client::ListMessagesResponse start;
    for (int k = 0; k < 20; ++k)
        *start.add_messages() = textOf(openID, k - 20, false);
    client->setDefault(
        ClientOp::listMessagesPage,
        FakeClient::reply(std::pair<QList<conversations::Message>, std::optional<client::Cursor>>(
            QList<conversations::Message>(start.messages().begin(), start.messages().end()),
            std::nullopt)));
    environment.clientFactory = factory;
    // Opening a file does not create its directory. The block below closes the file, and so writes
    // it out, before the application is built.
    QDir().mkpath(environment.storageDirectory);
    {
        QFile credentials(environment.storageDirectory + QStringLiteral("/auth_data.json"));
        credentials.open(QIODevice::WriteOnly);
        credentials.write("{}");
    }
    environment.defaults->setValue(QLatin1String(PreferenceKeys::lastSelectedConversationID),
                                   QString::fromStdString(openID));

    PalometApp app(environment);
    if (!app.load())
        return 1;
    QQuickWindow *window = app.window();
    window->resize(1120, 740);
    PMAppModel *model = app.model();
    QQuickItem *list = nullptr;
    const bool opened = spinUntil(
        [&] {
            // Looked up again at each pass, as the list may not exist yet; the null check has to
            // precede the reading of its count.
            list = findItem(window->contentItem(), QStringLiteral("messageList"));
            return model->connectionStatusText() == QStringLiteral("Connected") && list &&
                   model->selectedConversationIDText() == QString::fromStdString(openID) &&
                   list->property("count").toInt() >= 20;
        },
        20'000);
    if (!opened) {
        std::fprintf(stderr, "the conversation did not open\n");
        return 2;
    }
    spinFor(palomet::bench::fullOrQuick(1000, 100));
    // Gives freed memory back first, so the baseline does not include leftovers of the start-up
    // and compares with the trimmed figure at the end.
    malloc_trim(0);
    WindowRunFigures figures;
    figures.beforeMB = statusMB("VmRSS:");
    trace("before", model);

    // Runs on the measured event loop, so with tracing on, the time it takes to write a line is
    // part of the stall figures.
    QTimer tracing;
    QObject::connect(&tracing, &QTimer::timeout, [&] { trace("running", model); });
    if (qEnvironmentVariableIsSet("PALOMET_BENCH_TRACE"))
        tracing.start(1000);

    // The arrivals, a burst at a time as a sync brings them.
    StallMeter stalls;
    stalls.record(true);
    int raised = 0;
    QTimer arrivals;
    QObject::connect(&arrivals, &QTimer::timeout, [&] {
        // The second condition cuts the last burst short: 60 messages come as 25, 25 and 10. For
        // 1,000 it takes 40 ticks, at least 200 ms.
        for (int i = 0; i < arrivalsPerTick && raised < messages; ++i, ++raised)
            client->raise(GMEvent::message(textOf(openID, raised, withLinks), false));
        if (raised >= messages)
            arrivals.stop();
    });
    arrivals.start(5);
    const bool arrived = spinUntil(
        [&] { return raised >= messages && list->property("count").toInt() >= messages + 20; },
        120'000);
    if (!arrived) {
        std::fprintf(stderr, "the messages did not arrive\n");
        return 3;
    }
    spinFor(palomet::bench::fullOrQuick(1500, 100));

    // Taken after the settling wait, so work the arrivals set off and finished during that wait
    // counts in their phase, not in the scrolling.
    const std::size_t scrollBegins = stalls.mark();
    trace("arrived", model);

    // From the newest to the oldest, a frame's worth at a time.
    QElapsedTimer scrollClock;
    scrollClock.start();
    int shown = 0;
    bool top = false;
    // One notch of the wheel first: the reader leaves the newest, and the view stops following it.
    {
        const QPointF at = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
        // An angle delta of 120 is one notch, and positive is upwards, towards the older texts.
        // The wait after it lets the view come to rest, so that its own movement does not compete
        // with the positions set below.
        QWheelEvent notch(at, window->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(window, &notch);
        spinUntil([&] { return !list->property("moving").toBool(); }, 5000);
    }
    QTimer scroll;
    QObject::connect(&scroll, &QTimer::timeout, [&] {
        // Both are read anew each frame, because a list view can shift its origin as it learns the
        // heights of its items. With an origin of -300, a step from -280 stops at -300 instead of
        // going on to -320.
        const double y = list->property("contentY").toDouble();
        const double origin = list->property("originY").toDouble();
        list->setProperty("contentY", std::max(origin, y - scrollPixelsPerFrame));
        // Keeps the highest number found in any one frame, not a total over the scroll.
        shown = std::max(shown, shownPictures(list));
        top = list->property("atYBeginning").toBool();
        if (top)
            scroll.stop();
    });
    scroll.start(16);
    spinUntil([&] { return top; }, 900'000);
    spinFor(palomet::bench::fullOrQuick(1500, 100));
    // Ends the samples here, so leaving the conversation has no part in any stall figure.
    stalls.record(false);
    tracing.stop();
    trace("scrolled", model);
    // Covers the wheel notch and the settling wait as well as the scroll itself. Late ticks are
    // not made up for, so a slow event loop makes this longer.
    figures.scrollSeconds = double(scrollClock.elapsed()) / 1000.0;
    figures.previewsShown = shown;

    // Away to another conversation; what stays after a while is what the first one left.
    model->requestSelectConversation(QString::fromStdString(otherID));
    spinFor(palomet::bench::fullOrQuick(3000, 100));
    // Read before the trim and again after it: the difference is memory that was free but still
    // held by malloc.
    figures.afterLeavingMB = statusMB("VmRSS:");
    trace("left", model);
    malloc_trim(0);
    figures.afterLeavingTrimmedMB = statusMB("VmRSS:");
    figures.peakResidentMB = statusMB("VmHWM:");
    figures.maxFetchesInFlight = pages->maxInFlight;
    figures.fetches = pages->fetches;
    figures.arrivalMaxStallMs = stalls.longest(0, scrollBegins);
    figures.arrivalP99StallMs = stalls.percentile(0.99, 0, scrollBegins);
    figures.scrollMaxStallMs = stalls.longest(scrollBegins);
    figures.scrollP99StallMs = stalls.percentile(0.99, scrollBegins);
    // Computed over the samples of both phases together, so the overall 99th percentile is not an
    // average of the two above.
    figures.maxStallMs = stalls.longest();
    figures.p99StallMs = stalls.percentile(0.99);
    figures.seconds = double(wall.elapsed()) / 1000.0;
    // The traces go to stderr, so they cannot mix with this line, which the parent process can
    // parse with fromLine().
    std::printf("%s\n", qPrintable(figures.toLine()));
    std::fflush(stdout);
    return 0;
}

} // namespace palomet::bench
