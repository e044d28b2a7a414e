#include "WindowTestSupport.h"

#include "common/FileChooser.h"
#include "demo/DemoSession.h"

#include "../../platform/PlatformTestSupport.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlProperty>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using ui::DemoSession;

// A microphone that only counts; a refusal is a recorder that cannot start.
struct RecorderLog
{
    bool refuse = false;
    bool noMicrophone = false;
    bool recording = false;
    int starts = 0;
    int stops = 0;
    QStringList paths;
};

class FakeDemoRecorder final : public ui::DemoVoiceRecorder
{
public:
    explicit FakeDemoRecorder(std::shared_ptr<RecorderLog> log) : m_log(std::move(log)) {}
    ~FakeDemoRecorder() override { m_log->recording = false; }
    bool start(const QString &filePath) override
    {
        if (m_log->refuse)
            return false;
        ++m_log->starts;
        m_log->recording = true;
        m_log->paths << filePath;
        return true;
    }
    void stop() override
    {
        ++m_log->stops;
        m_log->recording = false;
    }
    bool isRecording() const override { return m_log->recording; }
    bool hasMicrophone() const override { return !m_log->noMicrophone; }
    void breakOff() { Q_EMIT failed(); }

private:
    std::shared_ptr<RecorderLog> m_log;
};

// The demo opened from the pairing screen of a first launch, on the test's clock and microphone.
class DemoWindowTest : public test::WindowTest
{
protected:
    void SetUp() override
    {
        m_saved = DemoSession::defaultServices();
        DemoSession::Services services;
        services.clock = clock;
        services.voiceDirectory = m_files.filePath(QStringLiteral("demo-voice"));
        services.makeRecorder = [log = m_recorder] {
            return std::unique_ptr<ui::DemoVoiceRecorder>(new FakeDemoRecorder(log));
        };
        DemoSession::setDefaultServices(services);
    }
    void TearDown() override
    {
        test::WindowTest::TearDown();
        DemoSession::setDefaultServices(m_saved);
    }

    // The demo opens at this time of day (local): in the evening by default, after the samples'
    // newest time (5:46 PM), so that they are today's.
    DemoSession *openDemo(QTime at = QTime(18, 30))
    {
        const QDateTime now = clock->wallNow().toLocalTime();
        QDateTime next(now.date(), at);
        if (next < now)
            next = next.addDays(1);
        // Before the window exists: no timer of the application runs yet.
        advance(std::chrono::milliseconds(now.msecsTo(next)));
        launch();
        waitForStartup();
        // Through the welcome pages to the pairing screen.
        for (int page = 0; page < 3; ++page)
            click(item(QStringLiteral("nextButton")));
        click(item(QStringLiteral("getStartedButton")));
        EXPECT_TRUE(test::runUntil([&] { return currentViewName() == "pairingRootView"; }));
        click(item(QStringLiteral("tryDemoButton")));
        EXPECT_TRUE(test::runUntil([&] { return item(QStringLiteral("demoView")) != nullptr; }));
        test::settleEvents(30);
        return session();
    }
    DemoSession *session()
    {
        QQuickItem *view = item(QStringLiteral("demoView"));
        return view ? view->property("session").value<DemoSession *>() : nullptr;
    }
    QStringList shownTexts()
    {
        QStringList texts;
        const ui::DemoMessageListModel *messages = session()->messages();
        for (int row = 0; row < messages->rowCount(); ++row)
            texts << messages->index(row).data(ui::DemoMessageListModel::TextRole).toString();
        return texts;
    }
    QString lastTime()
    {
        const ui::DemoMessageListModel *messages = session()->messages();
        return messages->index(messages->rowCount() - 1)
            .data(ui::DemoMessageListModel::TimeRole)
            .toString();
    }
    void type(const QString &text)
    {
        session()->setComposerText(text);
        test::settleEvents(10);
    }
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(m_files.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }
    bool pick(const QString &path)
    {
        std::optional<bool> added;
        auto connection = QObject::connect(session(), &DemoSession::photoPicked,
                                           [&](bool value) { added = value; });
        session()->pickPhoto(QUrl::fromLocalFile(path));
        EXPECT_TRUE(test::runUntil([&] { return added.has_value(); }));
        QObject::disconnect(connection);
        return added.value_or(false);
    }

    void expectAddedMessageIsNewest(QTime at);

    QTemporaryDir m_files;
    std::shared_ptr<RecorderLog> m_recorder = std::make_shared<RecorderLog>();
    DemoSession::Services m_saved;
};

const QRegularExpression kTimePattern(QStringLiteral("^(1[0-2]|[1-9]):[0-5]\\d (AM|PM)$"));

TEST_F(DemoWindowTest, OpensFromThePairingScreenOnTheFirstConversationAndFollowsTheSelection)
{
    DemoSession *demo = openDemo();
    ASSERT_NE(demo, nullptr);
    const QVariantList rows = demo->conversations();
    ASSERT_EQ(rows.size(), 7);
    const QString first = rows[0].toMap().value("name").toString();
    EXPECT_EQ(demo->selectedContact(), first);
    EXPECT_EQ(shownTexts().size(), 5);
    EXPECT_EQ(shownTexts().first(), QStringLiteral("Hey! Are we still on for dinner tonight?"));
    QQuickItem *list = item(QStringLiteral("demoConversationList"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->property("count").toInt(), 7);
    EXPECT_EQ(item(QStringLiteral("demoContactName"))->property("text").toString(), first);
    // The sheet leaves the window's menus whole.
    auto *menuBar = window()->property("menuBar").value<QQuickItem *>();
    ASSERT_NE(menuBar, nullptr);
    QQuickItem *demoView = item(QStringLiteral("demoView"));
    const QRectF sheet = demoView->mapRectToScene(demoView->boundingRect());
    const QRectF menus = menuBar->mapRectToScene(menuBar->boundingRect());
    EXPECT_GT(menus.height(), 0);
    EXPECT_GE(sheet.top(), menus.bottom());
    EXPECT_LE(sheet.bottom(), window()->height());
    saveScreenshot(QStringLiteral("demo"));

    click(item(QStringLiteral("demoConversation Mom")));
    EXPECT_EQ(demo->selectedContact(), QStringLiteral("Mom"));
    EXPECT_EQ(shownTexts().size(), 6);
    EXPECT_EQ(shownTexts().last(), QStringLiteral("Love you too!"));
    click(item(QStringLiteral("demoConversation Running Club")));
    EXPECT_EQ(shownTexts(), (QStringList{"Hey! How's it going?", "All good! Just busy as always",
                                         "Same here. Let's catch up soon!"}));

    // Nothing selected: the hint in the detail pane.
    demo->setSelectedContact(QString());
    test::settleEvents(10);
    EXPECT_TRUE(item(QStringLiteral("demoNoSelection"))->isVisible());
    EXPECT_FALSE(item(QStringLiteral("demoDetail"))->isVisible());
}

TEST_F(DemoWindowTest, TheComposerRefusesBlankTextsAndAddsTrimmedOnesToTheirOwnThread)
{
    DemoSession *demo = openDemo();
    ASSERT_NE(demo, nullptr);
    // Spaces show the send button, but sending adds nothing and leaves them in the field.
    type(QStringLiteral("   "));
    EXPECT_TRUE(item(QStringLiteral("demoSendButton"))->isVisible());
    EXPECT_FALSE(item(QStringLiteral("demoMicrophoneButton"))->isVisible());
    click(item(QStringLiteral("demoSendButton")));
    EXPECT_EQ(shownTexts().size(), 5);
    EXPECT_EQ(demo->composerText(), QStringLiteral("   "));

    type(QStringLiteral("  hi  "));
    click(item(QStringLiteral("demoSendButton")));
    ASSERT_EQ(shownTexts().size(), 6);
    EXPECT_EQ(shownTexts().last(), QStringLiteral("hi"));
    EXPECT_TRUE(kTimePattern.match(lastTime()).hasMatch()) << lastTime().toStdString();
    EXPECT_EQ(demo->composerText(), QString());
    EXPECT_TRUE(item(QStringLiteral("demoMicrophoneButton"))->isVisible());

    // Return in the field sends as well.
    QQuickItem *field = item(QStringLiteral("demoMessageField"));
    field->forceActiveFocus();
    for (const QChar c : QStringLiteral("See you at 7"))
        QTest::keyClick(window(), c.toLatin1());
    QTest::keyClick(window(), Qt::Key_Return);
    test::settleEvents(20);
    EXPECT_EQ(shownTexts().last(), QStringLiteral("See you at 7"));

    // What was added belongs to its conversation, and is there again on return.
    demo->setSelectedContact(QStringLiteral("Mom"));
    EXPECT_FALSE(shownTexts().contains(QStringLiteral("hi")));
    demo->setSelectedContact(demo->conversations()[0].toMap().value("name").toString());
    EXPECT_EQ(shownTexts().mid(5), (QStringList{"hi", "See you at 7"}));
    saveScreenshot(QStringLiteral("demo-composer"));
}

// A message the user adds is the newest of its conversation: its row shows it, with its time,
// first in the list; in the thread its time follows the samples' (before the samples' newest time
// of day they are yesterday's).
void DemoWindowTest::expectAddedMessageIsNewest(QTime at)
{
    DemoSession *demo = openDemo(at);
    ASSERT_NE(demo, nullptr);
    const bool evening = at.hour() > 12;
    click(item(QStringLiteral("demoConversation Mom")));
    EXPECT_EQ(lastTime(),
              evening ? QStringLiteral("3:16 PM") : QStringLiteral("Yesterday 3:16 PM"));
    EXPECT_EQ(demo->conversations()[1].toMap().value("time").toString(),
              evening ? QStringLiteral("3:15 PM") : QStringLiteral("Yesterday"));
    type(QStringLiteral("Call you tonight"));
    click(item(QStringLiteral("demoSendButton")));
    const QString sentAt = at.toString(QStringLiteral("h:mm AP"));
    EXPECT_EQ(lastTime(), sentAt);

    const QVariantMap first = demo->conversations()[0].toMap();
    EXPECT_EQ(first.value("name").toString(), QStringLiteral("Mom"));
    EXPECT_EQ(first.value("lastMessage").toString(), QStringLiteral("You: Call you tonight"));
    EXPECT_EQ(first.value("time").toString(), sentAt);
    // On screen: the row first, with the text and the time, and still the one selected.
    test::settleEvents(50);
    QQuickItem *mom = item(QStringLiteral("demoConversation Mom"));
    ASSERT_NE(mom, nullptr);
    for (const auto &row : demo->conversations()) {
        const QString name = row.toMap().value("name").toString();
        if (name != QStringLiteral("Mom")) {
            EXPECT_LT(mom->y(), item(QStringLiteral("demoConversation ") + name)->y())
                << name.toStdString();
        }
    }
    QStringList shown;
    const std::function<void(QQuickItem *)> texts = [&](QQuickItem *under) {
        if (under->inherits("QQuickText") && under->isVisible())
            shown << under->property("text").toString();
        for (QQuickItem *child : under->childItems())
            texts(child);
    };
    texts(mom);
    EXPECT_TRUE(shown.contains(QStringLiteral("You: Call you tonight")))
        << shown.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(shown.contains(sentAt));
    EXPECT_TRUE(mom->property("selected").toBool());
    saveScreenshot(evening ? QStringLiteral("demo-added-message")
                           : QStringLiteral("demo-added-message-morning"));
}

TEST_F(DemoWindowTest, AnAddedMessageIsItsRowsNewestInTheEvening)
{
    expectAddedMessageIsNewest(QTime(18, 30));
}

TEST_F(DemoWindowTest, AnAddedMessageIsItsRowsNewestInTheMorningAfterYesterdaysSamples)
{
    expectAddedMessageIsNewest(QTime(9, 5));
}

// The photo button's tip goes with its click and does not stay over the chooser, nor after it.
TEST_F(DemoWindowTest, ThePhotoButtonsTipGoesWhenTheChooserOpens)
{
    // Palomet's own chooser, a popup over the window, as where the desktop offers none.
    ui::FileChooser::setDesktopChooserByDefault(false);
    const auto restore = qScopeGuard([] { ui::FileChooser::setDesktopChooserByDefault(true); });
    DemoSession *demo = openDemo();
    ASSERT_NE(demo, nullptr);
    const auto tipShown = [&] {
        bool found = false;
        QQuickItem *top = window()->contentItem();
        while (top->parentItem())
            top = top->parentItem();
        const std::function<void(QQuickItem *)> look = [&](QQuickItem *under) {
            if (!under->isVisible())
                return;
            if (under->inherits("QQuickText") &&
                under->property("text").toString() == QStringLiteral("Add a photo"))
                found = true;
            for (QQuickItem *child : under->childItems())
                look(child);
        };
        look(top);
        return found;
    };
    QQuickItem *button = item(QStringLiteral("demoPhotoButton"));
    const QPoint over =
        button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
    QTest::mouseMove(window(), over);
    ASSERT_TRUE(test::runUntil([&] { return tipShown(); }));
    const auto chooserOpen = [&] {
        QObject *chooser = window()->findChild<QObject *>(QStringLiteral("fileChooserDialog"));
        return chooser && chooser->property("opened").toBool();
    };
    QTest::mouseClick(window(), Qt::LeftButton, {}, over);
    ASSERT_TRUE(test::runUntil(chooserOpen));
    test::settleEvents(300);
    EXPECT_FALSE(tipShown());
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] { return !chooserOpen(); }));
    test::settleEvents(300);
    EXPECT_FALSE(tipShown());
    // Away and back: the tip again.
    QTest::mouseMove(window(), QPoint(4, window()->height() / 2));
    QTest::mouseMove(window(), over);
    EXPECT_TRUE(test::runUntil([&] { return tipShown(); }));
}

TEST_F(DemoWindowTest, AVoiceNoteCountsSecondsOnTheClockAndEndsAsAMessage)
{
    DemoSession *demo = openDemo();
    ASSERT_NE(demo, nullptr);
    click(item(QStringLiteral("demoMicrophoneButton")));
    ASSERT_TRUE(demo->isRecordingVoice());
    EXPECT_EQ(m_recorder->starts, 1);
    ASSERT_EQ(m_recorder->paths.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/demo-voice/voice-[0-9A-F-]{36}\\.m4a$"))
                    .match(m_recorder->paths[0])
                    .hasMatch())
        << m_recorder->paths[0].toStdString();
    // The user's voice is the user's alone, and nothing of it stays once the note ends.
    const QString note = m_recorder->paths[0];
    EXPECT_EQ(test::modeOf(note), 0600);
    EXPECT_EQ(test::modeOf(QFileInfo(note).absolutePath()), 0700);
    EXPECT_TRUE(item(QStringLiteral("demoRecordingBar"))->isVisible());
    EXPECT_EQ(item(QStringLiteral("demoRecordingText"))->property("text").toString(),
              QStringLiteral("Recording 0:00..."));

    for (int second = 0; second < 75; ++second)
        advance(1s);
    EXPECT_EQ(item(QStringLiteral("demoRecordingText"))->property("text").toString(),
              QStringLiteral("Recording 1:15..."));
    saveScreenshot(QStringLiteral("demo-recording"));
    // Text in the field takes the button's place; the recording runs on.
    type(QStringLiteral("x"));
    EXPECT_FALSE(item(QStringLiteral("demoMicrophoneButton"))->isVisible());
    type(QString());

    click(item(QStringLiteral("demoMicrophoneButton")));
    EXPECT_FALSE(demo->isRecordingVoice());
    EXPECT_FALSE(demo->isTimerRunning());
    EXPECT_FALSE(m_recorder->recording);
    EXPECT_EQ(shownTexts().last(), QStringLiteral("Voice message (1:15)"));
    EXPECT_FALSE(QFileInfo::exists(note)) << "the note shows only its length";
    EXPECT_FALSE(item(QStringLiteral("demoRecordingBar"))->isVisible());

    // Stopped before the first tick.
    click(item(QStringLiteral("demoMicrophoneButton")));
    advance(900ms);
    click(item(QStringLiteral("demoMicrophoneButton")));
    EXPECT_EQ(shownTexts().last(), QStringLiteral("Voice message (0:00)"));

    // No microphone: no message, and a line above the composer says why.
    EXPECT_FALSE(item(QStringLiteral("demoMicrophoneProblem"))->isVisible());
    m_recorder->noMicrophone = true;
    const int shown = int(shownTexts().size());
    click(item(QStringLiteral("demoMicrophoneButton")));
    EXPECT_FALSE(demo->isRecordingVoice());
    EXPECT_EQ(shownTexts().size(), shown);
    EXPECT_TRUE(item(QStringLiteral("demoMicrophoneProblem"))->isVisible());
    EXPECT_EQ(item(QStringLiteral("demoMicrophoneProblemText"))->property("text").toString(),
              QStringLiteral("No microphone was found. Connect one and try again."));
    saveScreenshot(QStringLiteral("demo-no-microphone"));
    // One that will not start says so too; a recording that starts clears the line.
    m_recorder->noMicrophone = false;
    m_recorder->refuse = true;
    click(item(QStringLiteral("demoMicrophoneButton")));
    EXPECT_EQ(demo->microphoneProblem(), QStringLiteral("The microphone could not be started."));
    m_recorder->refuse = false;
    click(item(QStringLiteral("demoMicrophoneButton")));
    EXPECT_TRUE(demo->isRecordingVoice());
    EXPECT_FALSE(item(QStringLiteral("demoMicrophoneProblem"))->isVisible());
    EXPECT_EQ(demo->microphoneProblem(), QString());
    click(item(QStringLiteral("demoMicrophoneButton")));
}

TEST_F(DemoWindowTest, LeavingTheDemoStopsTheMicrophoneAndTheTimer)
{
    DemoSession *demo = openDemo();
    ASSERT_NE(demo, nullptr);
    click(item(QStringLiteral("demoMicrophoneButton")));
    advance(3s);
    ASSERT_TRUE(m_recorder->recording);
    ASSERT_TRUE(demo->isTimerRunning());
    QPointer<DemoSession> alive(demo);

    click(item(QStringLiteral("exitDemoButton")));
    EXPECT_EQ(m_recorder->stops, 1);
    EXPECT_FALSE(m_recorder->recording) << "the microphone stays on";
    ASSERT_TRUE(test::runUntil([&] { return item(QStringLiteral("demoView")) == nullptr; }));
    EXPECT_TRUE(alive.isNull());
    EXPECT_EQ(currentViewName(), QStringLiteral("pairingRootView"));
    // A tick that was due after the exit changes nothing.
    advance(5s);

    // Escape closes it too, also while recording.
    click(item(QStringLiteral("tryDemoButton")));
    ASSERT_TRUE(test::runUntil([&] { return session() != nullptr; }));
    click(item(QStringLiteral("demoMicrophoneButton")));
    ASSERT_TRUE(m_recorder->recording);
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] { return item(QStringLiteral("demoView")) == nullptr; }));
    EXPECT_FALSE(m_recorder->recording);
    EXPECT_EQ(m_recorder->stops, 2);
}

TEST_F(DemoWindowTest, PickedPhotosAreAddedAsTheyAreAndUnreadableFilesAreNot)
{
    DemoSession *demo = openDemo();
    ASSERT_NE(demo, nullptr);
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(QColor(70, 130, 180));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    const QString photo = writeFile(QStringLiteral("lake.png"), png);

    // The same photo twice gives two messages.
    EXPECT_TRUE(pick(photo));
    EXPECT_TRUE(pick(photo));
    const ui::DemoMessageListModel *messages = demo->messages();
    ASSERT_EQ(messages->rowCount(), 7);
    for (int row : {5, 6}) {
        const QModelIndex index = messages->index(row);
        EXPECT_TRUE(index.data(ui::DemoMessageListModel::HasImageRole).toBool());
        EXPECT_TRUE(index.data(ui::DemoMessageListModel::IsOutgoingRole).toBool());
        EXPECT_EQ(messages->messages()[row].imageData, png);
    }
    // The newest photo ends up whole in view, its time under it included, above the list's
    // 12-point bottom margin.
    QQuickItem *list = item(QStringLiteral("demoMessageList"));
    ASSERT_NE(list, nullptr);
    const auto lastRowBottom = [&]() -> std::optional<double> {
        QQuickItem *last = test::findItem(list, QStringLiteral("demoMessage 6"));
        if (!last)
            return std::nullopt;
        return last->mapToItem(list, QPointF(0, last->height())).y();
    };
    test::settleEvents(600);
    ASSERT_TRUE(lastRowBottom().has_value());
    EXPECT_NEAR(*lastRowBottom(), list->height() - 12, 0.5);
    saveScreenshot(QStringLiteral("demo-photos"));

    // A video is no picture: an empty message with its time.
    EXPECT_TRUE(pick(writeFile(QStringLiteral("clip.mp4"), "\0\0\0\x18"
                                                           "ftypmp42 video")));
    EXPECT_EQ(messages->rowCount(), 8);
    EXPECT_FALSE(messages->index(7).data(ui::DemoMessageListModel::HasImageRole).toBool());
    EXPECT_EQ(shownTexts().last(), QString());
    // A file that cannot be read adds nothing.
    EXPECT_FALSE(pick(m_files.filePath(QStringLiteral("missing.png"))));
    EXPECT_EQ(messages->rowCount(), 8);
}

// The real recorder on whatever this machine has: with no microphone it refuses to start; with
// one it records until stopped. Either way nothing is left recording.
TEST(MediaDemoVoiceRecorder, NeverStaysOnAfterStopOrAFailure)
{
    QTemporaryDir directory;
    ui::MediaDemoVoiceRecorder recorder;
    bool failed = false;
    QObject::connect(&recorder, &ui::DemoVoiceRecorder::failed, [&] { failed = true; });
    const bool started = recorder.start(directory.filePath(QStringLiteral("voice-test.m4a")));
    EXPECT_EQ(recorder.isRecording(), started);
    test::settleEvents(200);
    if (failed) {
        EXPECT_FALSE(recorder.isRecording()) << "a failure lets the device go";
    }
    recorder.stop();
    EXPECT_FALSE(recorder.isRecording());
    // A second stop, and a start after it, are harmless.
    recorder.stop();
    if (recorder.start(directory.filePath(QStringLiteral("voice-again.m4a"))))
        recorder.stop();
    EXPECT_FALSE(recorder.isRecording());
    test::settleEvents(50);
}

// A dark desktop: the demo and the settings window take its colours for their controls as well as
// for their own items (Fusion would otherwise draw light controls and a light window around dark
// cards). Screenshots for people to look at: every text must stay readable.
TEST_F(DemoWindowTest, ADarkDesktopGivesDarkScreensThroughout)
{
    const QPalette light = QGuiApplication::palette();
    const QPalette dark = test::darkDesktopPalette();
    QGuiApplication::setPalette(dark);

    const auto colour = [](QObject *object, const char *role) {
        return QQmlProperty(object, QLatin1String(role)).read().value<QColor>();
    };
    DemoSession *demo = openDemo();
    ASSERT_NE(demo, nullptr);
    QQuickItem *exitButton = item(QStringLiteral("exitDemoButton"));
    ASSERT_NE(exitButton, nullptr);
    EXPECT_EQ(colour(exitButton, "palette.button"), dark.color(QPalette::Button));
    EXPECT_EQ(colour(exitButton, "palette.buttonText"), dark.color(QPalette::ButtonText));
    EXPECT_EQ(colour(item(QStringLiteral("demoMessageField")), "palette.text"),
              dark.color(QPalette::Text));
    type(QStringLiteral("Sounds great, see you there!"));
    click(item(QStringLiteral("demoSendButton")));
    saveScreenshot(QStringLiteral("demo-dark"));
    click(item(QStringLiteral("exitDemoButton")));

    QMetaObject::invokeMethod(window(), "openSettings");
    auto *settings = window()->findChild<QQuickWindow *>(QStringLiteral("settingsWindow"));
    ASSERT_NE(settings, nullptr);
    settings->resize(680, 1080);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings, test::eventWaitLimitMs));
    test::settleEvents(40);
    EXPECT_EQ(settings->color(), dark.color(QPalette::Window));
    EXPECT_EQ(colour(settings, "palette.windowText"), dark.color(QPalette::WindowText));
    settings->grabWindow().save(QStringLiteral(PALOMET_SCREENSHOT_DIR "/settings-dark.png"));

    QGuiApplication::setPalette(light);
}

} // namespace
} // namespace palomet
