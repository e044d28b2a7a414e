/*
 * Drives QML conversation screens in a window over a fake model, and builds the records they
 * display. After SetUp(), a test calls show(), finds items by object name, then clicks or types;
 * the QML calls into the model, which logs the requests for the test to compare. Link previews
 * travel the other way: the model keeps open requests by number and calls the waiting cards once
 * an answer is given. The input helpers end by turning the event loop, so effects can land before
 * the next check.
 */
#include "ConversationScreenSupport.h"

#include "WindowTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QTest>

namespace palomet::test {

FakeScreenModel::FakeScreenModel(QObject *parent)
    : QObject(parent), conversations(new ConversationListModel(this)),
      messages(new MessageListModel(this))
{}

void FakeScreenModel::select(const QString &id)
{
    selectedConversationID = id;
    Q_EMIT selectedConversationIDChanged();
}

void FakeScreenModel::setError(std::optional<QString> text)
{
    // No value and an empty string differ: nullopt makes hasErrorMessage false, while an empty
    // text still counts as an error.
    errorMessage = std::move(text);
    Q_EMIT errorMessageChanged();
}

void FakeScreenModel::record(const QString &name, const QStringList &arguments)
{
    // Arguments "m1" and "ok" for sendReaction are logged as "sendReaction(m1|ok)". The entry in
    // m_calls keeps them apart, so callsOf() stays exact even when an argument contains a bar.
    calls.append(name + QLatin1Char('(') + arguments.join(QLatin1Char('|')) + QLatin1Char(')'));
    m_calls.append({name, arguments});
}

int FakeScreenModel::answerLink(const QString &url, const char *method,
                                const QVariantList &arguments)
{
    // Matching requests are closed and their cards gathered before any card is called, since a
    // card's handler may open or withdraw requests and so change both maps mid-loop. A card
    // destroyed by an earlier handler reads as null here and is not counted.
    QList<QPointer<QObject>> cards;
    for (auto request = openLinkRequests.begin(); request != openLinkRequests.end();) {
        if (request.value() != url) {
            ++request;
            continue;
        }
        cards << m_linkCards.take(request.key());
        request = openLinkRequests.erase(request);
    }
    int answered = 0;
    for (const QPointer<QObject> &card : cards) {
        if (!card)
            continue;
        // The argument count picks the call: two for a preview with its metadata, one for an
        // unavailable link. Only the former adds to previewsGiven.
        const bool called =
            arguments.size() == 2
                ? QMetaObject::invokeMethod(card.data(), method, Qt::DirectConnection,
                                            Q_ARG(QVariant, arguments[0]),
                                            Q_ARG(QVariant, arguments[1]))
                : QMetaObject::invokeMethod(card.data(), method, Qt::DirectConnection,
                                            Q_ARG(QVariant, arguments[0]));
        EXPECT_TRUE(called) << "the card has no " << method;
        answered += called ? 1 : 0;
        previewsGiven += called && arguments.size() == 2 ? 1 : 0;
    }
    return answered;
}

int FakeScreenModel::answerLinkMetadata(const QString &url, const QVariantMap &metadata)
{
    return answerLink(url, "linkMetadataReady", {url, metadata});
}

int FakeScreenModel::answerLinkMetadataUnavailable(const QString &url)
{
    return answerLink(url, "linkMetadataUnavailable", {url});
}

QList<QStringList> FakeScreenModel::callsOf(const QString &name) const
{
    QList<QStringList> found;
    for (const auto &[callName, arguments] : m_calls) {
        if (callName == name)
            found.append(arguments);
    }
    return found;
}

void ConversationScreenTest::SetUp()
{
    model = std::make_unique<FakeScreenModel>();
    engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
}

void ConversationScreenTest::TearDown()
{
    // The items go before the window and engine they run in, and the model goes last because the
    // QML context holds a bare pointer to it.
    root.reset();
    window.reset();
    engine.reset();
    model.reset();
}

QQuickItem *ConversationScreenTest::show(const QString &qml, QSize size)
{
    window = std::make_unique<QQuickWindow>();
    window->resize(size);
    engine->rootContext()->setContextProperty(QStringLiteral("fakeModel"), model.get());
    QQmlComponent component(engine.get());
    component.setData(
        ("import QtQuick\nimport QtQuick.Controls\nimport Palomet.Conversations\n" + qml).toUtf8(),
        QUrl(QStringLiteral("qrc:/test.qml")));
    // Creation is split so that the item has its window and size before completeCreate() runs the
    // Component.onCompleted handlers. The visual parent does not own the item; root does.
    QObject *created = component.beginCreate(engine->rootContext());
    EXPECT_NE(created, nullptr) << component.errorString().toStdString();
    if (!created)
        return nullptr;
    root.reset(qobject_cast<QQuickItem *>(created));
    root->setParentItem(window->contentItem());
    root->setSize(QSizeF(size));
    component.completeCreate();
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), test::eventWaitLimitMs));
    settle(50);
    return root.get();
}

QQuickItem *ConversationScreenTest::item(const QString &objectName) const
{
    QQuickItem *found = findItem(window->contentItem(), objectName);
    if (!found) {
        // Popups (menus, dialogs) live in the window's overlay.
        found = findItem(window->contentItem()->parentItem(), objectName);
    }
    return found;
}

QObject *ConversationScreenTest::object(const QString &objectName) const
{
    // A popup is a QObject but not a QQuickItem, so the visual search cannot return it; the
    // QObject tree below root is searched next.
    if (QQuickItem *found = item(objectName))
        return found;
    return root ? root->findChild<QObject *>(objectName) : nullptr;
}

void ConversationScreenTest::settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // processEvents() can leave deleteLater() deletions pending, so they are carried out here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(5);
    } while (timer.elapsed() < ms);
}

bool ConversationScreenTest::waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds returns without turning
    // the loop, and one met during the last pass still counts.
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        settle(10);
    }
    return true;
}

void ConversationScreenTest::click(QQuickItem *target, Qt::MouseButton button)
{
    ASSERT_NE(target, nullptr);
    // Pressed where it shows, as a user would: an item still coming into view (the grid of the
    // + panel, which grows open under the composer) is pressed once its middle has come out. A
    // press on its part still hidden reaches whatever shows there instead, and the click is
    // lost.
    QPointer<QQuickItem> watched(target);
    // Measured afresh on each poll, as the item may still be growing. An unscaled 80 by 40 item at
    // (100, 50) is pressed at (140, 70).
    const auto middle = [&] { return QPointF(watched->width() / 2, watched->height() / 2); };
    // A destroyed item ends the wait at once, leaving the next assertion to report it.
    ASSERT_TRUE(waitFor([&] { return !watched || isPressableAt(watched, middle()); }))
        << "the middle of " << target->objectName().toStdString() << " never showed";
    ASSERT_TRUE(watched) << "the item went before its middle showed";
    const QPointF centre = target->mapToScene(middle());
    QTest::mouseClick(window.get(), button, {}, centre.toPoint());
    settle(30);
}

void ConversationScreenTest::typeText(const QString &text)
{
    // The text must stay within Latin-1, as toLatin1() turns other characters into 0.
    for (const QChar c : text)
        QTest::keyClick(window.get(), c.toLatin1());
    settle(10);
}

void ConversationScreenTest::pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(window.get(), key, modifiers);
    settle(10);
}

void ConversationScreenTest::saveScreenshot(const QString &name)
{
    settle(60);
    const QImage image = window->grabWindow();
    const QString directory = QStringLiteral(PALOMET_SCREENSHOT_DIR);
    QDir().mkpath(directory);
    EXPECT_FALSE(image.isNull());
    image.save(directory + QLatin1Char('/') + name + QStringLiteral(".png"));
}

conversations::Message textMessage(const std::string &id, const std::string &text, bool fromMe,
                                   std::int64_t timestamp)
{
    conversations::Message m;
    m.set_messageid(id);
    m.set_conversationid("c1");
    m.set_timestamp(timestamp);
    m.set_participantid(fromMe ? "me" : "p1");
    m.mutable_messagestatus()->set_status(fromMe ? conversations::OUTGOING_DELIVERED
                                                 : conversations::INCOMING_COMPLETE);
    auto *sender = m.mutable_senderparticipant();
    sender->set_isme(fromMe);
    sender->set_firstname(fromMe ? "Me" : "Alice");
    // Empty text leaves the message with no content entry at all, rather than one holding an empty
    // string.
    if (!text.empty())
        m.add_messageinfo()->mutable_messagecontent()->set_content(text);
    return m;
}

conversations::Conversation conversationEntry(const std::string &id, const std::string &name,
                                              bool isGroup)
{
    conversations::Conversation c;
    c.set_conversationid(id);
    c.set_name(name);
    c.set_isgroupchat(isGroup);
    c.set_avatarhexcolor("#4a90d9");
    return c;
}

} // namespace palomet::test
