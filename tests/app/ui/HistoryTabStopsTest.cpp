// Tab through a long conversation, over the stand-in model: every stop in the history is a
// control of a message that the reader sees, with its ring, and that does something; the row
// that loads older messages, far above the reader's place, is none.

#include "ConversationScreenSupport.h"
#include "WindowTestSupport.h"

#include <QTest>

namespace palomet {
namespace {

using namespace test;

class HistoryTabStopsTest : public ConversationScreenTest
{
};

TEST_F(HistoryTabStopsTest, EveryStopInTheHistoryIsInViewMarkedAndDoesSomething)
{
    model->hasOlderMessages = true;
    // Among older messages, above the reader's place: a long text ("Show more") and a text
    // that was not sent ("Send Again"); then the newest, plain texts.
    MessageList messages;
    std::int64_t time = 1'700'000'000'000'000;
    messages.push_back(textMessage(
        "long",
        "A long story. " +
            [] {
                std::string text;
                for (int i = 0; i < 500; ++i)
                    text += "More of it. ";
                return text;
            }(),
        false, time++));
    conversations::Message failed = textMessage("tmp_000000000007", "Running late", true, time++);
    failed.set_tmpid("tmp_000000000007");
    failed.mutable_messagestatus()->set_status(conversations::OUTGOING_FAILED_GENERIC);
    messages.push_back(failed);
    for (int i = 0; i < 10; ++i)
        messages.push_back(
            textMessage("m" + std::to_string(i), "Message " + std::to_string(i), i % 2, time++));
    model->conversations->replaceAll({conversationEntry("c1", "Alice")});
    model->messages->replaceAll(std::move(messages));
    model->select(QStringLiteral("c1"));
    show(QStringLiteral("ConversationDetailView { appModel: fakeModel }"));
    settle(100);

    QQuickItem *list = item("messageList");
    ASSERT_NE(list, nullptr);
    for (const char *ready : {"showMoreButton", "sendAgainButton", "loadOlderButton"})
        ASSERT_NE(item(ready), nullptr) << ready << ": the rows above the reader's place are "
                                        << "laid out, ready";
    const QRectF seen = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    ASSERT_FALSE(seen.contains(item("showMoreButton")
                                   ->mapRectToScene(QRectF(0, 0, item("showMoreButton")->width(),
                                                           item("showMoreButton")->height()))));

    list->forceActiveFocus(Qt::TabFocusReason);
    QStringList stops;
    for (int stop = 0; stop < 12; ++stop) {
        pressKey(Qt::Key_Tab);
        settle(20);
        QQuickItem *focused = window->activeFocusItem();
        ASSERT_NE(focused, nullptr);
        QQuickItem *inside = focused->parentItem();
        while (inside && inside != list)
            inside = inside->parentItem();
        if (!inside)
            break;
        const QString name = focused->objectName();
        stops << name;
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(focused->inherits("QQuickAbstractButton")) << "a stop that does nothing";
        EXPECT_TRUE(focused->property("visualFocus").toBool());
        QQuickItem *mark = findItem(focused, QStringLiteral("focusMark"));
        EXPECT_TRUE(mark && mark->isVisible()) << "no ring";
        const QRectF box =
            focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height()));
        EXPECT_TRUE(seen.contains(box)) << "out of view: " << box.top() << "-" << box.bottom()
                                        << " in " << seen.top() << "-" << seen.bottom();
    }
    EXPECT_TRUE(stops.contains(QStringLiteral("showMoreButton"))) << stops.join(u' ').toStdString();
    EXPECT_TRUE(stops.contains(QStringLiteral("sendAgainButton")))
        << stops.join(u' ').toStdString();
    EXPECT_FALSE(stops.contains(QStringLiteral("loadOlderButton")));
    saveScreenshot(QStringLiteral("history-tab-stop"));
}

} // namespace
} // namespace palomet
