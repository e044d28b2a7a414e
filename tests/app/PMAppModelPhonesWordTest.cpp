// Reactions, deletions and photos wait for the phone's word: its answer, its update of the
// message, its copy, or what it lists. Nothing is told as failed before the bound has passed
// without any of them, and what was told is taken back, for that action only, when the word
// comes later.
#include "ConversationFixtures.h"

#include "PMAppError.h"

#include "transport/GMHTTPError.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace palomet {
namespace {
// (Its own namespace: the test build compiles several files as one.)
namespace phonesword {

using namespace std::chrono_literals;
using test::ClientOp;
using Page = std::pair<QList<conversations::Message>, std::optional<client::Cursor>>;

const QString unanswered = QStringLiteral("Your phone did not answer.");

conversations::Conversation sendable(const std::string &id, std::int64_t timestamp)
{
    auto c = test::conversationRecord(id, timestamp, "Chat " + id);
    c.set_defaultoutgoingid("me");
    *c.add_participants() = test::participantRecord("Me", "+15550000", true);
    c.mutable_participants(0)->mutable_id()->set_participantid("me");
    return c;
}

class PhonesWordTest : public test::ReadyModelTest
{
protected:
    void SetUp() override
    {
        client = startReady({sendable("a", 300)},
                            {{QStringLiteral("a"),
                              test::messagePage({test::messageFrom("a", "m1", 10, false, "hello"),
                                                 test::messageFrom("a", "m2", 20, false, "bye")})}},
                            QStringLiteral("a"));
        advance(5s);
        log.clear();
    }
    // The phone's update of message `id` with the user's reaction `emoji` on it.
    conversations::Message reacted(const std::string &id, const std::string &emoji)
    {
        auto message = test::messageFrom("a", id, id == "m1" ? 10 : 20, false, "hello");
        auto *entry = message.add_reactions();
        entry->mutable_data()->set_unicode(emoji);
        entry->add_participantids("me");
        return message;
    }
    void raise(const conversations::Message &message)
    {
        client->raise(GMEvent::message(message, false));
        test::settleEvents(5);
    }
    bool shows(const std::string &id)
    {
        for (const auto &m : model().messages()) {
            if (m.messageid() == id)
                return true;
        }
        return false;
    }
    // Waits for `task` in virtual time, at most `limit`; whether it ended.
    bool endsWithin(const std::shared_ptr<test::Outcome<void>> &task, Clock::Duration limit)
    {
        return advanceUntil([&] { return task->done; }, limit, 5s);
    }

    std::shared_ptr<test::FakeClient> client;
};

// The phone's update shows the reaction while its answer never comes: the reaction is done, and
// nothing is told, not at the bound nor after it. Without the update, the bound tells the failure,
// and the update that comes later takes it back.
TEST_F(PhonesWordTest, AReactionIsSettledByThePhonesUpdateAsWellAsByItsAnswer)
{
    client->delay(ClientOp::react, 10h);
    auto shown = test::startShared(model().sendReaction(QStringLiteral("m1"), QStringLiteral("👍")));
    advance(2s);
    raise(reacted("m1", "👍"));
    EXPECT_TRUE(test::runUntil([&] { return shown->done; }));
    advance(PMAppModel::sendAnswerBound * 2);
    EXPECT_FALSE(model().hasErrorMessage()) << model().errorMessageText().toStdString();

    client->delay(ClientOp::react, 10h);
    auto late =
        test::startShared(model().sendReaction(QStringLiteral("m2"), QStringLiteral("❤️")));
    advance(PMAppModel::sendAnswerBound - 1s);
    EXPECT_FALSE(model().hasErrorMessage()) << "told before the bound";
    advance(2s);
    EXPECT_EQ(model().errorMessage(), QStringLiteral("Failed to send reaction: ") + unanswered);
    EXPECT_FALSE(late->done) << "the phone's word may still come";
    // (An update showing another reaction is not its word.)
    raise(reacted("m2", "😂"));
    EXPECT_TRUE(model().hasErrorMessage());
    raise(reacted("m2", "❤"));
    EXPECT_FALSE(model().hasErrorMessage()) << model().errorMessageText().toStdString();
    EXPECT_TRUE(test::runUntil([&] { return late->done; }));
}

// A deletion the phone leaves unanswered is settled by what it lists: gone from its list, the
// message goes here too, with nothing told; still listed, the failure is told at the bound and
// the row stays, until the phone's late answer says that it deleted it after all.
TEST_F(PhonesWordTest, AnUnansweredDeletionIsSettledByWhatThePhoneLists)
{
    client->delay(ClientOp::deleteMessageByID, 10h);
    client->answer(ClientOp::listMessagesPage,
                   Page({test::messageFrom("a", "m2", 20, false, "bye")}, std::nullopt));
    auto gone = test::startShared(model().deleteMessage(QStringLiteral("m1")));
    ASSERT_TRUE(endsWithin(gone, PMAppModel::sendAnswerBound + 5s));
    EXPECT_FALSE(shows("m1"));
    EXPECT_FALSE(model().hasErrorMessage()) << model().errorMessageText().toStdString();
    const auto cached = drive(model().cache()->loadMessages(QStringLiteral("a")));
    ASSERT_TRUE(cached);
    EXPECT_EQ(test::idsOf(cached->messages), std::vector<std::string>{"m2"});

    client->script(ClientOp::deleteMessageByID, test::FakeClient::reply(true, 10min));
    client->answer(ClientOp::listMessagesPage,
                   Page({test::messageFrom("a", "m2", 20, false, "bye")}, std::nullopt));
    auto held = test::startShared(model().deleteMessage(QStringLiteral("m2")));
    advance(PMAppModel::sendAnswerBound - 1s);
    EXPECT_FALSE(model().hasErrorMessage()) << "told before the bound";
    ASSERT_TRUE(advanceUntil([&] { return model().hasErrorMessage(); }, 10s, 1s));
    EXPECT_EQ(model().errorMessage(), QStringLiteral("Failed to delete message: ") + unanswered);
    EXPECT_TRUE(shows("m2"));
    ASSERT_TRUE(endsWithin(held, 10min));
    EXPECT_FALSE(shows("m2"));
    EXPECT_FALSE(model().hasErrorMessage()) << model().errorMessageText().toStdString();
}

// Two photos fail with the same words; the phone's copy of the first takes back the first's
// failure only: the second's stays on screen. Taken back in the other order, the text shows
// the one still standing.
TEST_F(PhonesWordTest, APhotosCopyTakesBackOnlyItsOwnFailure)
{
    QTemporaryDir files;
    const auto photo = [&](const char *name) {
        const QString path = files.filePath(QString::fromLatin1(name));
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("jpeg bytes");
        return QUrl::fromLocalFile(path);
    };
    test::ClientReply upload;
    upload.compute = [](const test::ClientCall &call) {
        conversations::MediaContent media;
        media.set_mediaid("uploaded-" + call.args.value(0).toStdString());
        media.set_medianame(call.args.value(0).toStdString());
        return std::any(media);
    };
    client->setDefault(ClientOp::uploadMedia, upload);
    client->fail(ClientOp::sendMessage, GMHTTPError::httpError(500, std::nullopt));
    drive(model().sendFile(photo("first.jpg")));
    const std::string first = client->sentRequests.back().tmpid();
    client->fail(ClientOp::sendMessage, GMHTTPError::httpError(500, std::nullopt));
    drive(model().sendFile(photo("second.jpg")));
    const std::string second = client->sentRequests.back().tmpid();
    const QString failure = QStringLiteral("Failed to send media: HTTP error: 500");
    ASSERT_EQ(model().errorMessage(), failure);

    const auto copyOf = [&](const std::string &tmpID, const std::string &messageID) {
        auto copy = test::messageRecord("a", messageID, 5000, "", tmpID);
        copy.mutable_senderparticipant()->set_isme(true);
        copy.mutable_messagestatus()->set_status(conversations::OUTGOING_COMPLETE);
        return copy;
    };
    raise(copyOf(first, "phone-1"));
    EXPECT_EQ(model().errorMessage(), failure) << "the second photo's failure vanished";
    raise(copyOf(second, "phone-2"));
    EXPECT_FALSE(model().hasErrorMessage());

    // The other way round: the newer failure's copy comes first; the older one still stands.
    client->fail(ClientOp::sendMessage, GMHTTPError::httpError(500, std::nullopt));
    drive(model().sendFile(photo("third.jpg")));
    const std::string third = client->sentRequests.back().tmpid();
    client->fail(ClientOp::sendMessage, GMHTTPError::httpError(503, std::nullopt));
    drive(model().sendFile(photo("fourth.jpg")));
    const std::string fourth = client->sentRequests.back().tmpid();
    EXPECT_EQ(model().errorMessage(), QStringLiteral("Failed to send media: HTTP error: 503"));
    raise(copyOf(fourth, "phone-4"));
    EXPECT_EQ(model().errorMessage(), failure);
    // Something else takes the error text: the photo's copy leaves it alone.
    model().showErrorMessage(QStringLiteral("Recording failed."));
    raise(copyOf(third, "phone-3"));
    EXPECT_EQ(model().errorMessage(), QStringLiteral("Recording failed."));
}

// Send Again takes over what its failed copy told: once the new send stands in its place, the old
// failure is taken back, and taking back a later failure never shows it again.
TEST_F(PhonesWordTest, SendAgainTakesBackWhatItsFailedCopyTold)
{
    client::SendMessageResponse refusal;
    refusal.set_status(client::SendMessageResponse::Status(2));
    client->answer(ClientOp::sendMessage, refusal);
    drive(model().sendText(QStringLiteral("try me")));
    const std::string failed = client->sentRequests.back().tmpid();
    ASSERT_EQ(model().errorMessage(),
              QStringLiteral("Failed to send message: Send failed (status=2)"));
    drive(model().sendAgain(QString::fromStdString(failed)));
    EXPECT_FALSE(model().hasErrorMessage()) << model().errorMessageText().toStdString();

    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("photo.jpg"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("jpeg bytes");
    out.close();
    test::ClientReply upload;
    upload.compute = [](const test::ClientCall &) {
        return std::any(conversations::MediaContent());
    };
    client->setDefault(ClientOp::uploadMedia, upload);
    client->fail(ClientOp::sendMessage, GMHTTPError::httpError(500, std::nullopt));
    drive(model().sendFile(QUrl::fromLocalFile(path)));
    ASSERT_TRUE(model().hasErrorMessage());
    auto copy =
        test::messageRecord("a", "phone-photo", 5000, "", client->sentRequests.back().tmpid());
    copy.mutable_senderparticipant()->set_isme(true);
    raise(copy);
    EXPECT_FALSE(model().hasErrorMessage()) << model().errorMessageText().toStdString();
}

} // namespace phonesword
} // namespace
} // namespace palomet
