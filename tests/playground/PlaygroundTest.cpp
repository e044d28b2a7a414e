#include "Playground.h"

#include "AppTestSupport.h"
#include "FakeAccountPages.h"
#include "FakeService.h"
#include "PlaygroundLinks.h"
#include "SimulatedPhone.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QProcess>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>

namespace palomet {
namespace {

using Screen = PMAppModel::Screen;

// The playground's window driven as a person would: items found by name, clicked in the middle.
class PlaygroundWindow
{
public:
    explicit PlaygroundWindow(Playground &playground) : m_playground(playground) {}

    QQuickWindow *window() { return m_playground.app().window(); }
    PMAppModel *model() { return m_playground.app().model(); }

    QQuickItem *item(const QString &name) const
    {
        QQuickItem *root = m_playground.app().window()->contentItem();
        QQuickItem *scope = root->parentItem() ? root->parentItem() : root;
        return find(scope, name);
    }
    bool shows(const char *name) const
    {
        QQuickItem *found = item(QString::fromLatin1(name));
        return found && found->isVisible();
    }
    void click(const char *name)
    {
        QQuickItem *target = item(QString::fromLatin1(name));
        ASSERT_NE(target, nullptr) << name;
        ASSERT_TRUE(target->isVisible()) << name;
        const QPointF centre =
            target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window(), Qt::LeftButton, {}, centre.toPoint());
        test::settleEvents(30);
    }
    // Saved for people to look at (and for the README) in <build>/screenshots.
    QString screenshot(const QString &name)
    {
        test::settleEvents(400);
        const QString directory = QStringLiteral(PALOMET_SCREENSHOT_DIR);
        QDir().mkpath(directory);
        const QString path = directory + QLatin1Char('/') + name + QStringLiteral(".png");
        EXPECT_TRUE(window()->grabWindow().save(path));
        return path;
    }
    // From the welcome pages to the pairing screen.
    void throughTheWelcomePages()
    {
        for (int page = 0; page < 3; ++page)
            click("nextButton");
        click("getStartedButton");
        ASSERT_TRUE(test::runUntil([&] { return model()->screen() == Screen::NeedsPairing; }));
    }
    // The titles of the list's rows, top to bottom.
    QStringList rowTitles() const
    {
        QQuickItem *list = item(QStringLiteral("conversationList"));
        if (!list)
            return {};
        auto *content = list->property("contentItem").value<QQuickItem *>();
        QList<QQuickItem *> rows;
        for (QQuickItem *child : content->childItems()) {
            if (child->isVisible() && child->property("conversationID").isValid())
                rows.append(child);
        }
        std::sort(rows.begin(), rows.end(),
                  [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        QStringList titles;
        for (QQuickItem *row : rows)
            titles.append(row->property("title").toString());
        return titles;
    }

    // One bubble of the open conversation as the person sees it.
    struct Bubble
    {
        QString text;
        bool outgoing = false;
        QString status; // the status line under it, "" when none shows
    };
    // The open conversation's bubbles, top to bottom.
    QList<Bubble> bubbles() const
    {
        QQuickItem *list = item(QStringLiteral("messageList"));
        if (!list || !list->isVisible())
            return {};
        auto *content = list->property("contentItem").value<QQuickItem *>();
        QList<QQuickItem *> rows;
        for (QQuickItem *row : content->childItems()) {
            if (row->isVisible() && row->property("primaryText").isValid())
                rows.append(row);
        }
        std::sort(rows.begin(), rows.end(),
                  [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        QList<Bubble> out;
        for (QQuickItem *row : rows) {
            out.append(
                {row->property("primaryText").toString(), row->property("isOutgoing").toBool(),
                 row->property("showsStatus").toBool() ? row->property("statusText").toString()
                                                       : QString()});
        }
        return out;
    }
    std::optional<Bubble> bubble(const QString &text) const
    {
        for (const Bubble &shown : bubbles()) {
            if (shown.text == text)
                return shown;
        }
        return std::nullopt;
    }
    QString describeBubbles() const
    {
        QStringList parts;
        for (const Bubble &shown : bubbles())
            parts.append(QStringLiteral("%1%2[%3]")
                             .arg(shown.outgoing ? u'>' : u'<')
                             .arg(shown.text, shown.status));
        return parts.join(QStringLiteral(" | "));
    }

    // The message's row in the open conversation (null while it is not laid out).
    QQuickItem *row(const QString &messageID) const
    {
        QQuickItem *found = item(QStringLiteral("messageRow:") + messageID);
        return found && found->isVisible() ? found : nullptr;
    }
    // The first visible item at or under `root` that `matches`.
    static QQuickItem *findVisible(QQuickItem *root,
                                   const std::function<bool(QQuickItem *)> &matches)
    {
        if (!root || !root->isVisible())
            return nullptr;
        if (matches(root))
            return root;
        for (QQuickItem *child : root->childItems()) {
            if (QQuickItem *found = findVisible(child, matches))
                return found;
        }
        return nullptr;
    }
    static QQuickItem *findVisible(QQuickItem *root, const QString &name)
    {
        return findVisible(root, [&](QQuickItem *item) { return item->objectName() == name; });
    }
    QQuickItem *findVisible(const std::function<bool(QQuickItem *)> &matches) const
    {
        QQuickItem *root = m_playground.app().window()->contentItem();
        return findVisible(root->parentItem() ? root->parentItem() : root, matches);
    }
    void clickAt(QQuickItem *target, QPointF point, Qt::MouseButton button = Qt::LeftButton)
    {
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(window(), button, {}, target->mapToScene(point).toPoint());
        test::settleEvents(30);
    }
    void click(QQuickItem *target)
    {
        ASSERT_NE(target, nullptr);
        clickAt(target, QPointF(target->width() / 2, target->height() / 2));
    }

private:
    static QQuickItem *find(QQuickItem *root, const QString &name)
    {
        if (root->objectName() == name)
            return root;
        for (QQuickItem *child : root->childItems()) {
            if (QQuickItem *found = find(child, name))
                return found;
        }
        return nullptr;
    }

    Playground &m_playground;
};

QString decodeQrCode(const QString &imagePath)
{
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"),
               {QStringLiteral("--quiet"), QStringLiteral("--raw"), imagePath});
    zbar.waitForFinished(test::eventWaitLimitMs);
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

// The texts a send request carries, as the phone reads them.
QStringList sentTexts(const client::SendMessageRequest &request)
{
    QStringList texts;
    for (const auto &info : request.messagepayload().messageinfo()) {
        if (info.has_messagecontent())
            texts.append(QString::fromStdString(info.messagecontent().content()));
    }
    const auto &content = request.messagepayload().messagepayloadcontent();
    if (content.has_messagecontent())
        texts.append(QString::fromStdString(content.messagecontent().content()));
    return texts;
}

// Starts the playground and waits for its first screen.
bool startUp(Playground &playground)
{
    bool startedUp = false;
    if (!playground.load())
        return false;
    QObject::connect(&playground.app(), &PalometApp::startupFinished, [&]() { startedUp = true; });
    return QTest::qWaitForWindowExposed(playground.app().window(), test::eventWaitLimitMs) &&
           test::runUntil([&] { return startedUp; });
}

// The colours of a dark desktop.
QPalette darkDesktop()
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2e));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
    dark.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x36));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3d));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::PlaceholderText, QColor(0x99, 0x99, 0x99));
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    return dark;
}

// Through the QR code to the list, then the conversation opened with a click on its row.
void pairAndOpen(Playground &playground, PlaygroundWindow &ui, const QString &conversationID,
                 const QString &title)
{
    ui.throughTheWelcomePages();
    ui.click("pairWithQRCodeButton");
    ASSERT_TRUE(test::runUntil([&] { return ui.model()->screen() == Screen::Ready; }))
        << ui.model()->pairingStatusText().toStdString()
        << ui.model()->errorMessageText().toStdString();
    const QByteArray rowName = (QStringLiteral("conversationRow:") + conversationID).toLatin1();
    ASSERT_TRUE(test::runUntil([&] { return ui.shows(rowName.constData()); }))
        << ui.rowTitles().join(u'|').toStdString();
    ui.click(rowName.constData());
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem *header = ui.item(QStringLiteral("headerTitle"));
        return header && header->isVisible() && header->property("text").toString() == title;
    }));
    ASSERT_TRUE(playground.service().phone().isPaired());
}

// The media of a send request, as the phone reads them.
QList<conversations::MediaContent> sentMedia(const client::SendMessageRequest &request)
{
    QList<conversations::MediaContent> media;
    for (const auto &info : request.messagepayload().messageinfo()) {
        if (info.has_mediacontent())
            media.append(info.mediacontent());
    }
    return media;
}

// The playground comes up as a first launch of the real application, talking to the loopback
// fake service, with its files in a directory of its own.
TEST(PlaygroundTest, StartsTheApplicationAgainstTheFakeService)
{
    QString dataDirectory;
    {
        Playground playground;
        ASSERT_TRUE(playground.service().isListening());
        ASSERT_TRUE(playground.accountPages().isListening());
        EXPECT_TRUE(playground.endpoints().instantMessagingBaseURL.startsWith(
            QStringLiteral("http://127.0.0.1:")));
        EXPECT_EQ(playground.endpoints().instantMessagingBaseURL,
                  playground.service().serviceBaseUrl().toString());
        dataDirectory = playground.dataDirectory();

        ASSERT_TRUE(startUp(playground));
        EXPECT_EQ(playground.app().model()->screen(), Screen::Welcome);
        EXPECT_TRUE(
            playground.app().model()->environment().storageDirectory.startsWith(dataDirectory));
    }
    // The event loop sees its stream end and finishes.
    test::settleEvents();
    EXPECT_FALSE(QDir(dataDirectory).exists()) << "the playground leaves nothing behind";
}

// A new user's way through the real window: the welcome pages, the QR code that the phone scans,
// and the phone's conversations in the list.
TEST(PlaygroundTest, FromTheWelcomePagesThroughTheQRCodeToTheConversationList)
{
    Playground playground;
    ASSERT_TRUE(startUp(playground));
    PlaygroundWindow ui(playground);
    ui.screenshot(QStringLiteral("playground-welcome"));
    ui.throughTheWelcomePages();

    ui.click("pairWithQRCodeButton");
    ASSERT_TRUE(test::runUntil([&] { return ui.shows("qrCodeImage"); }));
    const QString link = ui.model()->pairingQRCodeURLText();
    EXPECT_EQ(decodeQrCode(ui.screenshot(QStringLiteral("playground-pairing-qr"))), link);

    // The phone scans the code a moment later; the list then shows the phone's conversations.
    ASSERT_TRUE(test::runUntil([&] { return ui.model()->screen() == Screen::Ready; }))
        << ui.model()->pairingStatusText().toStdString()
        << ui.model()->errorMessageText().toStdString();
    ASSERT_TRUE(test::runUntil(
        [&] { return ui.model()->connectionStatusText() == QStringLiteral("Connected"); }));
    EXPECT_TRUE(ui.shows("conversationList"));
    EXPECT_TRUE(ui.shows("connectionStatus"));
    EXPECT_TRUE(playground.service().phone().isPaired());
    ui.screenshot(QStringLiteral("playground-conversation-list"));

    // The same list on a dark desktop.
    const QPalette light = QGuiApplication::palette();
    const QPalette dark = darkDesktop();
    QGuiApplication::setPalette(dark);
    ui.screenshot(QStringLiteral("playground-conversation-list-dark"));
    QGuiApplication::setPalette(light);
    test::settleEvents(20);
}

// The same through "Sign in with Google": the fake account pages, the emoji the phone then
// shows, and the list.
TEST(PlaygroundTest, FromTheWelcomePagesThroughGoogleSignInToTheConversationList)
{
    Playground playground;
    ASSERT_TRUE(startUp(playground));
    PlaygroundWindow ui(playground);
    ui.throughTheWelcomePages();

    // The account chooser waits for the user; then the pages move on by themselves.
    ui.click("signInWithGoogleButton");
    ASSERT_TRUE(test::runUntil(
        [&] {
            QQuickItem *view = ui.item(QStringLiteral("signInWebView"));
            return view && !view->property("loading").toBool() &&
                   view->property("url").toUrl().path() == QStringLiteral("/AccountChooser");
        },
        30000));
    ui.screenshot(QStringLiteral("playground-sign-in"));
    playground.accountPages().setAutoAdvance(true);
    QMetaObject::invokeMethod(ui.item(QStringLiteral("signInWebView")), "reload");
    ASSERT_TRUE(test::runUntil([&] { return ui.shows("pairingEmoji"); }))
        << ui.model()->pairingStatusText().toStdString()
        << ui.model()->errorMessageText().toStdString();
    EXPECT_FALSE(ui.model()->gaiaPairingEmojiText().isEmpty());
    EXPECT_EQ(ui.item(QStringLiteral("pairingEmoji"))->property("text").toString(),
              ui.model()->gaiaPairingEmojiText());
    ui.screenshot(QStringLiteral("playground-pairing-emoji"));

    ASSERT_TRUE(test::runUntil([&] { return ui.model()->screen() == Screen::Ready; }))
        << ui.model()->pairingStatusText().toStdString()
        << ui.model()->errorMessageText().toStdString();
    EXPECT_TRUE(ui.shows("conversationList"));
    EXPECT_TRUE(playground.service().phone().isPaired());
}

// A conversation as a person uses it: a row clicked in the list opens its messages, a text typed
// into the composer and sent with Return goes to the phone and shows as the user's own bubble
// with its status, and the phone's reply turns up in the open conversation.
TEST(PlaygroundTest, AConversationOpensSendsATextToThePhoneAndShowsTheReply)
{
    Playground playground;
    ASSERT_TRUE(startUp(playground));
    PlaygroundWindow ui(playground);
    ui.throughTheWelcomePages();
    ui.click("pairWithQRCodeButton");
    ASSERT_TRUE(test::runUntil([&] { return ui.model()->screen() == Screen::Ready; }))
        << ui.model()->pairingStatusText().toStdString()
        << ui.model()->errorMessageText().toStdString();
    fakes::SimulatedPhone &phone = playground.service().phone();

    ASSERT_TRUE(test::runUntil([&] { return ui.shows("conversationRow:100"); }))
        << ui.rowTitles().join(u'|').toStdString();
    ui.click("conversationRow:100");
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem *title = ui.item(QStringLiteral("headerTitle"));
        return title && title->isVisible() &&
               title->property("text").toString() == QStringLiteral("Alice");
    }));
    const QString incoming = QStringLiteral("Hi, are we still on for lunch?");
    ASSERT_TRUE(test::runUntil([&] { return ui.bubble(incoming).has_value(); }))
        << ui.describeBubbles().toStdString();
    EXPECT_FALSE(ui.bubble(incoming)->outgoing);

    // Typed into the composer and sent with Return.
    const QString text = QStringLiteral("Yes, 12:30 at the usual place");
    const int sendsBefore = phone.receivedRpcs(rpc::SEND_MESSAGE).size();
    ui.click("composerField");
    ASSERT_TRUE(ui.item(QStringLiteral("composerField"))->hasActiveFocus());
    for (const QChar character : text)
        QTest::keyClick(ui.window(), character.toLatin1());
    ASSERT_EQ(ui.item(QStringLiteral("composerField"))->property("text").toString(), text);
    QTest::keyClick(ui.window(), Qt::Key_Return);

    // The phone gets exactly that text, once, for that conversation.
    ASSERT_TRUE(phone.waitForRpc(rpc::SEND_MESSAGE, sendsBefore + 1));
    test::settleEvents(100);
    const QList<fakes::ReceivedRpc> sends = phone.receivedRpcs(rpc::SEND_MESSAGE);
    ASSERT_EQ(sends.size(), sendsBefore + 1);
    const auto request = sends.constLast().payloadAs<client::SendMessageRequest>();
    EXPECT_EQ(QString::fromStdString(request.conversationid()), QStringLiteral("100"));
    EXPECT_EQ(sentTexts(request), QStringList{text});
    EXPECT_TRUE(phone.lastProblem().isEmpty()) << phone.lastProblem().toStdString();

    // The user's own bubble, on the right, reaches its status line; the composer is empty again.
    ASSERT_TRUE(test::runUntil(
        [&] {
            const auto sent = ui.bubble(text);
            return sent && sent->outgoing &&
                   (sent->status == QStringLiteral("Sent") ||
                    sent->status == QStringLiteral("Delivered"));
        },
        10000))
        << ui.describeBubbles().toStdString();
    EXPECT_TRUE(ui.item(QStringLiteral("composerField"))->property("text").toString().isEmpty());

    // The phone's reply shows in the open conversation, under the sent text.
    const QString reply = QStringLiteral("Perfect, see you then");
    phone.receiveText(QStringLiteral("100"), reply, QStringLiteral("+15550000100"));
    ASSERT_TRUE(test::runUntil([&] { return ui.bubble(reply).has_value(); }))
        << ui.describeBubbles().toStdString();
    EXPECT_FALSE(ui.bubble(reply)->outgoing);
    QStringList order;
    for (const auto &shown : ui.bubbles())
        order.append(shown.text);
    EXPECT_EQ(order.count(text), 1) << ui.describeBubbles().toStdString();
    EXPECT_EQ(order.count(reply), 1) << ui.describeBubbles().toStdString();
    EXPECT_LT(order.indexOf(text), order.indexOf(reply)) << ui.describeBubbles().toStdString();
    // Read where it is open: the row's unread dot goes after the short read delay.
    EXPECT_TRUE(test::runUntil(
        [&] {
            return !ui.item(QStringLiteral("conversationRow:100"))->property("unread").toBool();
        },
        5000));
    ui.screenshot(QStringLiteral("playground-conversation-reply"));
}

// The rest of a conversation in the real window: a photo picked from the recent-photos grid
// goes to the phone; the phone's answer with a link and a photo shows the link's preview card
// (its page's title and picture, fetched from the page) and the photo; a reaction picked from the
// message's menu reaches the phone and comes back as the badge under the bubble.
TEST(PlaygroundTest, APhotoGoesOutTheReplysLinkAndPhotoShowAndAReactionComesBack)
{
    Playground playground;
    ASSERT_TRUE(startUp(playground));
    PlaygroundWindow ui(playground);
    ASSERT_NO_FATAL_FAILURE(
        pairAndOpen(playground, ui, QStringLiteral("100"), QStringLiteral("Alice")));
    fakes::SimulatedPhone &phone = playground.service().phone();

    // A photo in the Pictures folder, picked from the grid under the composer.
    QTemporaryDir pictures;
    QTemporaryDir picks;
    const QByteArray photo = playgroundPicture(QSize(400, 300), 0);
    {
        QFile file(pictures.filePath(QStringLiteral("summit.png")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(photo);
    }
    ui.click("mediaPickerButton");
    ASSERT_TRUE(test::runUntil([&] { return ui.shows("recentPhotosGrid"); }));
    auto *photos =
        ui.item(QStringLiteral("recentPhotosGrid"))->property("photos").value<QObject *>();
    ASSERT_NE(photos, nullptr);
    photos->setProperty("folder", pictures.path());
    photos->setProperty("exportDirectory", picks.path());
    QMetaObject::invokeMethod(photos, "refresh");
    ASSERT_TRUE(test::runUntil([&] { return ui.shows("photoCell:0"); }));
    ui.screenshot(QStringLiteral("playground-photo-picker"));
    const int sendsBefore = phone.receivedRpcs(rpc::SEND_MESSAGE).size();
    ui.click("photoCell:0");

    // The phone gets the photo's bytes, unchanged, in conversation 100; the grid closes.
    ASSERT_TRUE(phone.waitForRpc(rpc::SEND_MESSAGE, sendsBefore + 1));
    const auto sent =
        phone.receivedRpcs(rpc::SEND_MESSAGE).constLast().payloadAs<client::SendMessageRequest>();
    EXPECT_EQ(QString::fromStdString(sent.conversationid()), QStringLiteral("100"));
    const QList<conversations::MediaContent> media = sentMedia(sent);
    ASSERT_EQ(media.size(), 1);
    EXPECT_EQ(QString::fromStdString(media[0].mimetype()), QStringLiteral("image/png"));
    // Under the user's name for it, never the name of the private copy.
    EXPECT_EQ(QString::fromStdString(media[0].medianame()), QStringLiteral("summit.png"));
    // The phone reads the photo while it answers, a moment after the request arrived.
    const QString mediaID = QString::fromStdString(media[0].mediaid());
    EXPECT_TRUE(test::runUntil([&] { return phone.receivedMedia(mediaID).has_value(); }))
        << phone.lastProblem().toStdString();
    EXPECT_EQ(phone.receivedMedia(mediaID), photo);
    EXPECT_TRUE(phone.lastProblem().isEmpty()) << phone.lastProblem().toStdString();
    EXPECT_TRUE(test::runUntil([&] { return !ui.shows("recentPhotosGrid"); }));
    // The user's own bubble shows the picture.
    ASSERT_TRUE(test::runUntil(
        [&] {
            return ui.findVisible([](QQuickItem *item) {
                return item->objectName().startsWith(QStringLiteral("messageRow:")) &&
                       item->property("isOutgoing").toBool() &&
                       PlaygroundWindow::findVisible(item, QStringLiteral("inlinePicture"));
            });
        },
        10000))
        << ui.describeBubbles().toStdString();

    // The phone answers with a link and a photo.
    const QString replyText = QStringLiteral("Made it to the top! The route: ") +
                              PlaygroundLinkPages::pageUrl().toString();
    const auto replyPhoto = phone.addMedia(playgroundPicture(QSize(480, 360), 2),
                                           QStringLiteral("image/png"), QStringLiteral("view.png"));
    const QString replyID = QString::fromStdString(
        phone.receiveText(QStringLiteral("100"), replyText, {}, {replyPhoto}).messageid());
    ASSERT_TRUE(test::runUntil([&] { return ui.row(replyID) != nullptr; }))
        << ui.describeBubbles().toStdString();
    // The preview card: the page's title and picture, from the page itself.
    ASSERT_TRUE(test::runUntil(
        [&] {
            QQuickItem *title =
                PlaygroundWindow::findVisible(ui.row(replyID), QStringLiteral("linkPreviewTitle"));
            return title &&
                   title->property("text").toString() == PlaygroundLinkPages::pageTitle() &&
                   PlaygroundWindow::findVisible(ui.row(replyID),
                                                 QStringLiteral("linkPreviewImage"));
        },
        10000))
        << "page requests: " << playground.linkPages().requestCount();
    // The photo, inline.
    ASSERT_TRUE(test::runUntil(
        [&] {
            return PlaygroundWindow::findVisible(ui.row(replyID), QStringLiteral("inlinePicture"));
        },
        10000));
    EXPECT_FALSE(ui.row(replyID)->property("isOutgoing").toBool());
    EXPECT_EQ(ui.row(replyID)->property("primaryText").toString(), replyText);
    ui.screenshot(QStringLiteral("playground-conversation-media"));

    // React from the bubble's menu: a right click beside the text, "React", the thumbs-up.
    const QString thumbsUp = QStringLiteral("\U0001F44D");
    QQuickItem *bubble = PlaygroundWindow::findVisible(ui.row(replyID), QStringLiteral("bubble"));
    ASSERT_NE(bubble, nullptr);
    ui.clickAt(bubble, QPointF(6, bubble->height() / 2), Qt::RightButton);
    QQuickItem *react = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        react = ui.findVisible([](QQuickItem *item) {
            return item->inherits("QQuickMenuItem") &&
                   item->property("text").toString() == QStringLiteral("React");
        });
        return react != nullptr;
    }));
    ui.click(react);
    QQuickItem *quick = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        quick = ui.findVisible(
            [&](QQuickItem *item) { return item->objectName() == "quickReaction:" + thumbsUp; });
        return quick != nullptr;
    }));
    const int reactionsBefore = phone.receivedRpcs(rpc::SEND_REACTION).size();
    ui.click(quick);
    ASSERT_TRUE(phone.waitForRpc(rpc::SEND_REACTION, reactionsBefore + 1));
    const auto reaction =
        phone.receivedRpcs(rpc::SEND_REACTION).constLast().payloadAs<client::SendReactionRequest>();
    EXPECT_EQ(QString::fromStdString(reaction.messageid()), replyID);
    EXPECT_EQ(QString::fromStdString(reaction.reactiondata().unicode()), thumbsUp);
    EXPECT_EQ(reaction.action(), client::SendReactionRequest::ADD);

    // The phone's update brings the badge under the bubble.
    ASSERT_TRUE(test::runUntil(
        [&] {
            QQuickItem *strip =
                PlaygroundWindow::findVisible(ui.row(replyID), QStringLiteral("reactionStrip"));
            return strip && PlaygroundWindow::findVisible(strip, [&](QQuickItem *item) {
                       return item->property("emoji").toString() == thumbsUp &&
                              item->property("count").toInt() == 1;
                   });
        },
        10000));
    EXPECT_TRUE(ui.model()->errorMessageText().isEmpty())
        << ui.model()->errorMessageText().toStdString();
    ui.screenshot(QStringLiteral("playground-conversation-reaction"));

    // The list refreshed from the phone, which sends no text for a photo: the row of a
    // conversation whose latest message is a photo reads its name.
    phone.receiveText(QStringLiteral("100"), QString(), {}, {replyPhoto});
    const auto snippet = [&] {
        return ui.item(QStringLiteral("conversationRow:100"))->property("snippet").toString();
    };
    ASSERT_TRUE(test::runUntil([&] { return snippet() == QStringLiteral("view.png"); }, 5000))
        << snippet().toStdString();
    test::Outcome<void> refreshed;
    test::start(ui.model()->refreshConversations(), refreshed);
    ASSERT_TRUE(test::runUntil([&] { return refreshed.done; }, 5000));
    EXPECT_EQ(snippet(), QStringLiteral("view.png"));
}

// A full-history sync of a chatty conversation: a thousand texts with links arrive in the open
// conversation and the reader scrolls back through them. Previews load as rows show, and never
// more than a few pages at once, nor more than two of one site.
TEST(PlaygroundTest, AThousandLinksArrivingAreFetchedAFewAtATime)
{
    Playground playground;
    ASSERT_TRUE(startUp(playground));
    PlaygroundWindow ui(playground);
    ASSERT_NO_FATAL_FAILURE(
        pairAndOpen(playground, ui, QStringLiteral("100"), QStringLiteral("Alice")));
    fakes::SimulatedPhone &phone = playground.service().phone();
    PlaygroundLinkPages &pages = playground.linkPages();

    constexpr int arrivals = 1000;
    QString lastID;
    for (int i = 0; i < arrivals; ++i) {
        lastID = QString::fromStdString(
            phone
                .receiveText(
                    QStringLiteral("100"),
                    QStringLiteral("Day %1: https://s%2.trailmaps.test/story/%1").arg(i).arg(i % 7))
                .messageid());
        if (i % 50 == 0)
            test::settleEvents(1);
    }
    ASSERT_TRUE(test::runUntil([&] { return ui.row(lastID) != nullptr; }, 60000))
        << ui.describeBubbles().toStdString();
    // The newest rows' previews show.
    ASSERT_TRUE(test::runUntil(
        [&] {
            return PlaygroundWindow::findVisible(ui.row(lastID),
                                                 QStringLiteral("linkPreviewImage")) != nullptr;
        },
        20000))
        << "fetches: " << pages.fetchCount() << ", waiting "
        << ui.model()->linkPreviews().queue().waiting() << ", in flight "
        << ui.model()->linkPreviews().queue().inFlight();

    // Back through the history with the wheel.
    QQuickItem *list = ui.item(QStringLiteral("messageList"));
    ASSERT_NE(list, nullptr);
    const double newest = list->property("contentY").toDouble();
    ulong wheelTime = 1000;
    for (int step = 0; step < 12; ++step) {
        const QPointF at = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
        QWheelEvent wheel(at, ui.window()->mapToGlobal(at), QPoint(), QPoint(0, 360), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        wheelTime += 400;
        wheel.setTimestamp(wheelTime);
        QGuiApplication::sendEvent(ui.window(), &wheel);
        test::runUntil([&] { return !list->property("moving").toBool(); });
        test::settleEvents(10);
    }
    test::settleEvents(500);
    EXPECT_LT(list->property("contentY").toDouble(), newest - 3 * list->height());
    EXPECT_GT(pages.fetchCount(), 8);
    EXPECT_LT(pages.fetchCount(), arrivals / 2) << "only what showed was fetched";
    EXPECT_LE(pages.maxFetchesInFlight(), 4);
    EXPECT_LE(pages.maxFetchesInFlightToOneSite(), 2);
}

// A dark desktop from the start, as the desktop gives its colours before the window exists: the
// window and every control in it are dark, from the welcome pages to an open conversation.
TEST(PlaygroundTest, ADarkDesktopGivesADarkWindowFromTheWelcomePagesToAConversation)
{
    const QPalette light = QGuiApplication::palette();
    const QPalette dark = darkDesktop();
    QGuiApplication::setPalette(dark);
    struct Restore
    {
        QPalette palette;
        ~Restore() { QGuiApplication::setPalette(palette); }
    } restore{light};

    Playground playground;
    ASSERT_TRUE(startUp(playground));
    PlaygroundWindow ui(playground);
    const auto colour = [&](QObject *object, const char *role) {
        EXPECT_NE(object, nullptr) << role;
        return object ? QQmlProperty(object, QLatin1String(role)).read().value<QColor>() : QColor();
    };
    const auto expectDark = [&](const char *name,
                                std::initializer_list<QPalette::ColorRole> roles) {
        QQuickItem *found = ui.item(QString::fromLatin1(name));
        ASSERT_NE(found, nullptr) << name;
        static const std::map<QPalette::ColorRole, const char *> names = {
            {QPalette::Window, "palette.window"}, {QPalette::WindowText, "palette.windowText"},
            {QPalette::Base, "palette.base"},     {QPalette::Text, "palette.text"},
            {QPalette::Button, "palette.button"}, {QPalette::ButtonText, "palette.buttonText"}};
        for (const QPalette::ColorRole role : roles)
            EXPECT_EQ(colour(found, names.at(role)), dark.color(role))
                << name << " " << names.at(role);
    };
    EXPECT_EQ(ui.window()->color(), dark.color(QPalette::Window));
    expectDark("nextButton", {QPalette::Button, QPalette::ButtonText});
    ui.screenshot(QStringLiteral("playground-welcome-dark"));

    ASSERT_NO_FATAL_FAILURE(
        pairAndOpen(playground, ui, QStringLiteral("100"), QStringLiteral("Alice")));
    expectDark("conversationSearchField", {QPalette::Base, QPalette::Text});
    expectDark("newMessageButton", {QPalette::Button, QPalette::ButtonText});
    expectDark("composerField", {QPalette::Base, QPalette::Text});
    expectDark("chatActionsButton", {QPalette::Button, QPalette::ButtonText});
    ui.screenshot(QStringLiteral("playground-conversation-dark"));
    ui.click("newMessageButton");
    ASSERT_TRUE(test::runUntil([&] { return ui.shows("toField"); }));
    expectDark("toField", {QPalette::Base, QPalette::Text});
    expectDark("newConversationSend", {QPalette::Button, QPalette::ButtonText});
    ui.screenshot(QStringLiteral("playground-new-conversation-dark"));
    QMetaObject::invokeMethod(ui.window(), "openAbout");
    auto *about = ui.window()->findChild<QObject *>(QStringLiteral("aboutDialog"));
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(test::runUntil([&] { return about->property("opened").toBool(); }));
    EXPECT_EQ(colour(about, "palette.window"), dark.color(QPalette::Window));
    EXPECT_EQ(colour(about, "palette.buttonText"), dark.color(QPalette::ButtonText));
    ui.screenshot(QStringLiteral("playground-about-dark"));
}

} // namespace
} // namespace palomet
