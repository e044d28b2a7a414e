// The conversation view's message list with 10,000 messages, offscreen: opening it (model, rows
// and the first frame at the newest message) and scrolling it page by page towards older
// messages, each frame rendered, against a bare QML ListView of plain Text rows showing the same
// texts from a plain list model in the same run. Reports ms per open and per scrolled page, and
// the ratios full/bare (the goal: scrolling a long conversation stays within a small factor of a
// list that draws nothing but text, because rows are recycled and pictures decode off the
// event-loop thread at display size).
//
// Then a conversation of 200 messages whose third newest holds a 1 MB text, opened and scrolled
// past in steps of 120 points with every frame rendered, against the same conversation with a
// short text in its place: the slowest frame of each and their ratio (the goal: under 100 ms per
// frame, because a bubble lays out only the start of a long text).

#include "MessageListModel.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringListModel>

#include "QuickRun.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace palomet;

namespace {

const int messageCount = bench::fullOrQuick(10000, 500);
constexpr int pagesPerScroll = 25;

std::map<std::string, std::vector<double>> samples;

std::string text(int i)
{
    static const char *const lines[] = {
        "Are we still on for lunch tomorrow?",
        "Yes! 12:30 at the usual place. I'll book a table for four, bring the slides",
        "See https://example.com/menu for today's specials", "ok",
        "That was a long day. The train was late again and the meeting ran over, so I only got "
        "home at nine. Let's talk tomorrow."};
    return lines[i % 5] + std::string(" #") + std::to_string(i);
}

// A megabyte of prose in paragraphs, as a phone may send it.
const std::string &longText()
{
    static const std::string text = [] {
        std::string t;
        for (int i = 0; t.size() < 1'000'000; ++i)
            t += "Sentence " + std::to_string(i) + " of a very long message, with words to wrap." +
                 (i % 12 == 11 ? "\n" : " ");
        return t;
    }();
    return text;
}

QByteArray smallPng()
{
    QImage image(480, 320, QImage::Format_RGB32);
    image.fill(QColor(66, 179, 71));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

std::vector<conversations::Message> messages(int count = messageCount, int longAt = -1)
{
    const QByteArray png = smallPng();
    std::vector<conversations::Message> list;
    list.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        conversations::Message m;
        m.set_messageid("m" + std::to_string(i));
        m.set_timestamp(1'700'000'000'000'000 + i * 1'000'000LL);
        const bool mine = i % 3 == 0;
        m.mutable_senderparticipant()->set_isme(mine);
        m.mutable_senderparticipant()->set_firstname(mine ? "Me" : "Alice");
        m.mutable_messagestatus()->set_status(mine ? conversations::OUTGOING_DELIVERED
                                                   : conversations::INCOMING_COMPLETE);
        m.add_messageinfo()->mutable_messagecontent()->set_content(i == longAt ? longText()
                                                                               : text(i));
        if (i % 25 == 7) {
            auto *media = m.add_messageinfo()->mutable_mediacontent();
            media->set_mimetype("image/png");
            media->set_mediaid("img" + std::to_string(i));
            media->set_mediadata(png.constData(), std::size_t(png.size()));
        }
        if (i % 11 == 0) {
            auto *reaction = m.add_reactions();
            reaction->mutable_data()->set_unicode("👍");
            reaction->add_participantids("p");
        }
        list.push_back(std::move(m));
    }
    return list;
}

const char *const fullQml = R"(
import QtQuick
import Palomet.Conversations
import Palomet.Rules
ListView {
    id: list
    property QtObject stubModel: QtObject {
        signal attachmentFileReady(string messageID, string itemID, string path, string error)
        function requestAttachmentFile(messageID, itemID) {}
        function requestLinkMetadata(url, card) {}
    }
    verticalLayoutDirection: ListView.BottomToTop
    reuseItems: true
    spacing: 12
    cacheBuffer: 600
    model: ConversationMessagesModel { id: rows; messages: source }
    delegate: MessageBubbleRow {
        appModel: list.stubModel
        messagesModel: rows
        linkPreviewsEnabled: true
        autoLoadLinkPreviews: false
    }
}
)";

// The conversation view's rows model under plain Text rows: what the model's roles cost alone.
const char *const rowsOnlyQml = R"(
import QtQuick
import Palomet.Rules
ListView {
    verticalLayoutDirection: ListView.BottomToTop
    reuseItems: true
    spacing: 12
    model: ConversationMessagesModel { messages: source }
    delegate: Text {
        required property string primaryText
        required property var mediaItems
        required property var reactions
        required property string firstWebURL
        required property string statusText
        required property string timeText
        required property string senderLabel
        width: ListView.view.width - 28
        x: 14
        wrapMode: Text.Wrap
        text: primaryText
    }
}
)";

const char *const bareQml = R"(
import QtQuick
ListView {
    verticalLayoutDirection: ListView.BottomToTop
    reuseItems: true
    spacing: 12
    model: source
    delegate: Text {
        required property string display
        width: ListView.view.width - 28
        x: 14
        wrapMode: Text.Wrap
        text: display
    }
}
)";

struct Scene
{
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QObject> sourceModel;
    std::unique_ptr<QQuickItem> list;
};

void frame(QQuickWindow &window)
{
    // Renders one frame now (polish, sync, render), as a visible window does per vsync.
    window.grabWindow();
}

enum class Kind { bare, rowsOnly, full };

Scene open(Kind kind, int count = messageCount, int longAt = -1)
{
    Scene scene;
    scene.engine = std::make_unique<QQmlEngine>();
    scene.engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    scene.window = std::make_unique<QQuickWindow>();
    scene.window->resize(720, 640);
    const bool full = kind != Kind::bare;
    if (full) {
        auto *source = new MessageListModel;
        source->replaceAll(messages(count, longAt));
        scene.sourceModel.reset(source);
    } else {
        QStringList texts;
        texts.reserve(messageCount);
        for (int i = messageCount - 1; i >= 0; --i)
            texts.append(QString::fromStdString(text(i)));
        scene.sourceModel = std::make_unique<QStringListModel>(texts);
    }
    scene.engine->rootContext()->setContextProperty(QStringLiteral("source"),
                                                    scene.sourceModel.get());
    QQmlComponent component(scene.engine.get());
    component.setData(kind == Kind::full       ? fullQml
                      : kind == Kind::rowsOnly ? rowsOnlyQml
                                               : bareQml,
                      QUrl(QStringLiteral("qrc:/bench.qml")));
    auto *item = qobject_cast<QQuickItem *>(component.create());
    if (!item) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        std::abort();
    }
    scene.list.reset(item);
    item->setParentItem(scene.window->contentItem());
    item->setSize(QSizeF(720, 640));
    scene.window->show();
    frame(*scene.window);
    return scene;
}

void scrollPages(Scene &scene, int pages)
{
    QQuickItem &list = *scene.list;
    for (int i = 0; i < pages; ++i) {
        // Towards older messages: up, in a bottom-to-top list.
        list.setProperty("contentY", list.property("contentY").toDouble() - 640);
        frame(*scene.window);
        QCoreApplication::processEvents();
    }
}

const char *nameOf(Kind kind)
{
    return kind == Kind::full ? "full" : kind == Kind::rowsOnly ? "rows" : "bare";
}

void BM_Open(benchmark::State &state, Kind kind)
{
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        Scene scene = open(kind);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000);
        samples[std::string("open ") + nameOf(kind)].push_back(ms);
    }
}

void BM_ScrollPage(benchmark::State &state, Kind kind)
{
    Scene scene = open(kind);
    scrollPages(scene, 3); // warm the delegate pool
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        scrollPages(scene, pagesPerScroll);
        const double ms = double(timer.nsecsElapsed()) / 1e6 / pagesPerScroll;
        state.SetIterationTime(ms / 1000);
        samples[std::string("page ") + nameOf(kind)].push_back(ms);
    }
}

// Opens the 200-message conversation (with the long text or a short one third from the bottom)
// and scrolls it up past that message: the first frame and then the slowest scrolled frame.
void BM_LongText(benchmark::State &state, bool withLongText)
{
    constexpr int count = 200;
    const std::string name = withLongText ? "long" : "short";
    // The first scene of the process also pays for loading and compiling the QML.
    static const bool warmed = [] {
        Scene warm = open(Kind::full, count);
        return true;
    }();
    (void)warmed;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        Scene scene = open(Kind::full, count, withLongText ? count - 3 : -1);
        const double openMs = double(timer.nsecsElapsed()) / 1e6;
        double slowest = 0;
        QQuickItem &list = *scene.list;
        for (int step = 0; step < 40; ++step) {
            timer.restart();
            list.setProperty("contentY", list.property("contentY").toDouble() - 120);
            frame(*scene.window);
            QCoreApplication::processEvents();
            slowest = std::max(slowest, double(timer.nsecsElapsed()) / 1e6);
        }
        state.SetIterationTime(std::max(openMs, slowest) / 1000);
        samples["open " + name].push_back(openMs);
        samples["frame " + name].push_back(slowest);
    }
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

BENCHMARK_CAPTURE(BM_Open, bare, Kind::bare)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::iterations(5));
BENCHMARK_CAPTURE(BM_Open, conversation_view, Kind::full)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::iterations(5));
BENCHMARK_CAPTURE(BM_ScrollPage, bare, Kind::bare)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::iterations(8));
BENCHMARK_CAPTURE(BM_ScrollPage, rows_model_only, Kind::rowsOnly)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::iterations(8));
BENCHMARK_CAPTURE(BM_ScrollPage, conversation_view, Kind::full)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::iterations(8));

BENCHMARK_CAPTURE(BM_LongText, short_text, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::iterations(3));
BENCHMARK_CAPTURE(BM_LongText, one_megabyte_text, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::iterations(3));

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    bench::initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double openBare = median(samples["open bare"]);
    const double openFull = median(samples["open full"]);
    const double pageBare = median(samples["page bare"]);
    const double pageFull = median(samples["page full"]);
    std::printf(
        "\n%d messages, medians: open bare %.1f ms, conversation view %.1f ms, ratio %.2f\n",
        messageCount, openBare, openFull, openBare > 0 ? openFull / openBare : 0);
    std::printf("scroll one page: bare %.2f ms, conversation view %.2f ms, ratio %.2f\n", pageBare,
                pageFull, pageBare > 0 ? pageFull / pageBare : 0);
    const double openShort = median(samples["open short"]);
    const double openLong = median(samples["open long"]);
    const double frameShort = median(samples["frame short"]);
    const double frameLong = median(samples["frame long"]);
    if (openShort > 0) {
        std::printf("1 MB text among 200 messages, medians: open %.1f ms against %.1f ms with a "
                    "short text (ratio %.2f); slowest scrolled frame %.1f ms against %.1f ms "
                    "(ratio %.2f)\n",
                    openLong, openShort, openLong / openShort, frameLong, frameShort,
                    frameShort > 0 ? frameLong / frameShort : 0);
    }
    return 0;
}
