// The phone's word decides what becomes of each thing the user asks of it, end to end: the
// model with its live client against the fake service and phone, the messaging host behind a
// relay that can reset a post's connection once the service took it. A reaction, a deletion and
// a photo whose answer is cut off are settled by what the phone did, never told as failed; a
// text sent while the phone is away waits for it for minutes and is posted once; a deletion of
// a message the phone already deleted takes the row away; a failure told for one photo stays
// when another photo's copy arrives.
#include "SessionE2ESupport.h"

#include "AnswerCuttingRelay.h"

#include "FakeNotificationCenter.h"

#include "OutgoingMessageBuilder.h"
#include "conversations/MessageRules.h"
#include "services/PMCacheStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace palomet {
namespace {

using namespace std::chrono_literals;

QByteArray serialized(const google::protobuf::Message &message)
{
    return QByteArray::fromStdString(message.SerializeAsString());
}

// The file name of the first attachment a send carries.
std::string mediaNameOf(const client::SendMessageRequest &request)
{
    return request.messagepayload().messageinfo_size() > 0
               ? request.messagepayload().messageinfo(0).mediacontent().medianame()
               : std::string();
}

// What the user was shown while a test ran, as the window changed: each text the error banner
// showed, each status line a message of the user's went through (by the temporary identifier of
// its send), which of them were offered for sending again, and messages shown again after they
// had gone.
class WhatTheUserSaw
{
public:
    void watch(PMAppModel &m)
    {
        QObject::connect(&m, &PMAppModel::errorMessageChanged, &m, [this, &m] {
            if (m.hasErrorMessage())
                banners.append(m.errorMessageText());
        });
        MessageListModel *list = m.messageList();
        const auto look = [this, &m] { lookAt(m); };
        QObject::connect(list, &QAbstractItemModel::rowsInserted, list, look);
        QObject::connect(list, &QAbstractItemModel::dataChanged, list, look);
        QObject::connect(list, &QAbstractItemModel::modelReset, list, look);
        QObject::connect(list, &QAbstractItemModel::rowsMoved, list, look);
        QObject::connect(list, &QAbstractItemModel::layoutChanged, list, look);
    }
    // From now on, a row of this message is one shown again.
    void gone(const std::string &messageID) { m_gone.insert(messageID); }

    QString bannersText() const { return banners.join(QStringLiteral(" | ")); }
    QStringList statusesOf(const std::string &tmpID) const
    {
        const auto found = statuses.find(tmpID);
        return found == statuses.end() ? QStringList() : found->second;
    }

    QStringList banners;
    std::map<std::string, QStringList> statuses;
    std::set<std::string> offeredAgain;
    std::set<std::string> shownAgain;

private:
    void lookAt(PMAppModel &m)
    {
        for (const auto &message : m.messages()) {
            if (m_gone.count(message.messageid()))
                shownAgain.insert(message.messageid());
            if (!ui::isOutgoingMessage(message) || message.tmpid().empty())
                continue;
            const QString status =
                ui::messageStatusText(message.messagestatus().status()).value_or(QString());
            QStringList &seen = statuses[message.tmpid()];
            if (seen.isEmpty() || seen.last() != status)
                seen.append(status);
            if (OutgoingMessageBuilder::canSendAgain(message))
                offeredAgain.insert(message.tmpid());
        }
    }

    std::set<std::string> m_gone;
};

class PhonesWordE2ETest : public test::SessionE2ETest
{
protected:
    PhonesWordE2ETest()
    {
        // A session paired by QR code sends its messaging calls to the second host: that one
        // goes through the relay.
        Endpoints endpoints = test::endpointsOf(*service);
        endpoints.instantMessagingBaseURLGoogle = relay.baseUrl().toString();
        auto live = std::make_shared<PMLiveClientFactory>(endpoints, clock);
        adjustEnvironment = [live, center = center](PMAppEnvironment &env) {
            env.clientFactory = live;
            env.notificationCenter = center;
        };
        // Alice's conversation holds a few messages of hers to react to and to delete.
        for (const char *text :
             {"Lunch at one?", "Or at two?", "Bring the tickets", "Wear a hat"}) {
            clock->advance(1min);
            phone().data().addIncomingText(QStringLiteral("100"), QString::fromUtf8(text));
        }
    }

    fakes::SimulatedPhone &phone() { return service->phone(); }

    // Paired from the model, with Alice's conversation open, its long poll up, and what the
    // user sees watched from then on.
    PMAppModel &pairedWithAliceOpen()
    {
        PMAppModel &m = startUnpaired();
        pairFromTheModel(m);
        EXPECT_TRUE(
            runUntil([&] { return m.conversationList()->indexOf(QStringLiteral("100")) >= 0; }));
        test::await(m.selectConversation(QStringLiteral("100")));
        EXPECT_TRUE(runUntil([&] { return service->openStreamCount() == 1; }));
        saw.watch(m);
        noticesBefore = center->added.size();
        return m;
    }

    // The open conversation's message with this text (its first entry).
    const conversations::Message *shown(PMAppModel &m, const std::string &text)
    {
        for (const auto &message : m.messages()) {
            if (message.messageinfo_size() > 0 &&
                message.messageinfo(0).messagecontent().content() == text)
                return &message;
        }
        return nullptr;
    }
    std::string idOf(PMAppModel &m, const std::string &text)
    {
        const auto *message = shown(m, text);
        return message ? message->messageid() : std::string();
    }
    bool showsMessage(PMAppModel &m, const std::string &messageID)
    {
        return std::any_of(m.messages().begin(), m.messages().end(),
                           [&](const auto &message) { return message.messageid() == messageID; });
    }
    QString statusLine(PMAppModel &m, const std::string &text)
    {
        const auto *message = shown(m, text);
        return message
                   ? ui::messageStatusText(message->messagestatus().status()).value_or(QString())
                   : QString();
    }
    // The rows of the open conversation that carry this send's temporary identifier.
    int rowsOfSend(PMAppModel &m, const std::string &tmpID)
    {
        return int(std::count_if(m.messages().begin(), m.messages().end(),
                                 [&](const auto &message) { return message.tmpid() == tmpID; }));
    }
    const conversations::Message *rowOfSend(PMAppModel &m, const std::string &tmpID)
    {
        for (const auto &message : m.messages()) {
            if (message.tmpid() == tmpID)
                return &message;
        }
        return nullptr;
    }

    // How many times a message shows the user's reaction with this emoji: in the window, or as
    // the phone stores it.
    static int ownReactions(const conversations::Message &message, const std::string &emoji)
    {
        int count = 0;
        for (const auto &entry : message.reactions()) {
            if (entry.data().unicode() != emoji)
                continue;
            count += int(std::count(entry.participantids().begin(), entry.participantids().end(),
                                    fakes::PhoneDatabase::selfParticipantId));
        }
        return count;
    }
    int reactionsShown(PMAppModel &m, const std::string &messageID, const std::string &emoji)
    {
        for (const auto &message : m.messages()) {
            if (message.messageid() == messageID)
                return ownReactions(message, emoji);
        }
        return 0;
    }

    // The posts the service took that carry an RPC of `action` about this message.
    template <class Request> int postsAbout(rpc::ActionType action, const std::string &messageID)
    {
        int count = 0;
        for (const auto &rpc : phone().receivedRpcs(action))
            count += rpc.payloadAs<Request>().messageid() == messageID;
        return count;
    }
    int sendsOf(const std::string &tmpID)
    {
        int count = 0;
        for (const auto &rpc : phone().receivedRpcs(rpc::SEND_MESSAGE))
            count += rpc.payloadAs<client::SendMessageRequest>().tmpid() == tmpID;
        return count;
    }
    int phonesCopiesOf(const std::string &tmpID)
    {
        int count = 0;
        for (const auto &message : phone().data().messages(QStringLiteral("100")))
            count += message.tmpid() == tmpID;
        return count;
    }

    // A picture on disk, under `name`.
    QString picture(const QString &name, char fill)
    {
        const QString path = files.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(30000, fill));
        return path;
    }

    // Moves virtual time on through every pass that could post something again or tell a late
    // failure.
    void letThePassesRun()
    {
        runUntil([] { return false; },
                 PMAppModel::sendAnswerBound + 3 * PMAppModel::pendingMessagesWatchInterval, 3s);
    }
    // Moves virtual time on past the bound of an action that began just now.
    void pastTheBound()
    {
        runUntil([] { return false; }, PMAppModel::sendAnswerBound + 5s, 3s);
    }
    qsizetype noticesSince() const { return center->added.size() - noticesBefore; }

    test::AnswerCuttingRelay relay{quint16(service->googleBaseUrl().port())};
    std::shared_ptr<FakeNotificationCenter> center = std::make_shared<FakeNotificationCenter>();
    WhatTheUserSaw saw;
    qsizetype noticesBefore = 0;
    QTemporaryDir files;
};

// A reaction whose post's answer is cut off after the service took it. The phone adds the
// reaction, and its update of the message shows it in the window: with its answer on the long
// poll, and with its update alone (its answer never comes). Nothing tells the user of a failure,
// not even once the bound has passed; it was posted once, and the phone's message carries it
// once.
TEST_F(PhonesWordE2ETest, AReactionWhoseAnswerIsCutOffIsSettledByThePhone)
{
    PMAppModel &m = pairedWithAliceOpen();
    struct Case
    {
        const char *what;
        const char *text;
        const char *emoji;
        bool phoneAnswers;
    };
    const Case cases[] = {
        {"the phone answers on the long poll", "Lunch at one?", "\xF0\x9F\x91\x8D", true},
        {"only the phone's update of the message", "Or at two?", "\xE2\x9D\xA4\xEF\xB8\x8F", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fakes::SimulatedPhone &p = phone();
        if (!c.phoneAnswers) {
            p.setAnswerHook(rpc::SEND_REACTION, [&p](const fakes::ReceivedRpc &rpc) {
                const auto request = rpc.payloadAs<client::SendReactionRequest>();
                p.data().sendReaction(request);
                if (const auto *reacted =
                        p.data().message(QString::fromStdString(request.messageid())))
                    p.pushMessage(*reacted);
                return std::optional<QByteArray>();
            });
        }
        const std::string messageID = idOf(m, c.text);
        ASSERT_FALSE(messageID.empty());
        const int cuts = relay.cuts();
        relay.armFor(rpc::SEND_REACTION);
        auto reacting = test::startShared(
            m.sendReaction(QString::fromStdString(messageID), QString::fromUtf8(c.emoji)));
        ASSERT_TRUE(runUntil([&] { return relay.cuts() == cuts + 1; }));
        ASSERT_TRUE(runUntil([&] { return reactionsShown(m, messageID, c.emoji) > 0; }));
        EXPECT_TRUE(saw.banners.isEmpty()) << saw.bannersText().toStdString();
        ASSERT_TRUE(
            runUntil([&] { return reacting->done; }, PMAppModel::sendAnswerBound + 10s, 1s));
        pastTheBound();

        EXPECT_TRUE(saw.banners.isEmpty()) << saw.bannersText().toStdString();
        EXPECT_FALSE(m.hasErrorMessage()) << m.errorMessageText().toStdString();
        EXPECT_EQ(reactionsShown(m, messageID, c.emoji), 1);
        EXPECT_EQ((postsAbout<client::SendReactionRequest>(rpc::SEND_REACTION, messageID)), 1);
        const auto *onThePhone = p.data().message(QString::fromStdString(messageID));
        ASSERT_TRUE(onThePhone);
        EXPECT_EQ(ownReactions(*onThePhone, c.emoji), 1);
        p.setAnswerHook(rpc::SEND_REACTION, {});
    }
    EXPECT_EQ(noticesSince(), 0);
}

// A deletion whose post's answer is cut off after the service took it. The phone deletes the
// message: its answer on the long poll says so, or it never answers and what it lists at the
// bound shows that it no longer holds it. The row goes, and nothing brings it back: not
// reopening the conversation, nor the cache the next start reads. Nothing tells the user of a
// failure; the deletion was posted once.
TEST_F(PhonesWordE2ETest, ADeletionWhoseAnswerIsCutOffTakesTheRowAwayForGood)
{
    PMAppModel &m = pairedWithAliceOpen();
    struct Case
    {
        const char *what;
        const char *text;
        bool phoneAnswers;
    };
    const Case cases[] = {
        {"the phone answers on the long poll", "Bring the tickets", true},
        {"the phone deletes it and never answers", "Wear a hat", false},
    };
    std::vector<std::string> deleted;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fakes::SimulatedPhone &p = phone();
        if (!c.phoneAnswers) {
            p.setAnswerHook(rpc::DELETE_MESSAGE, [&p](const fakes::ReceivedRpc &rpc) {
                p.data().deleteMessage(rpc.payloadAs<client::DeleteMessageRequest>());
                return std::optional<QByteArray>();
            });
        }
        const std::string messageID = idOf(m, c.text);
        ASSERT_FALSE(messageID.empty());
        const int cuts = relay.cuts();
        relay.armFor(rpc::DELETE_MESSAGE);
        auto deleting = test::startShared(m.deleteMessage(QString::fromStdString(messageID)));
        ASSERT_TRUE(runUntil([&] { return relay.cuts() == cuts + 1; }));
        ASSERT_TRUE(
            runUntil([&] { return deleting->done; }, PMAppModel::sendAnswerBound + 10s, 1s));
        EXPECT_FALSE(showsMessage(m, messageID));
        saw.gone(messageID);
        deleted.push_back(messageID);
        EXPECT_EQ(p.data().message(QString::fromStdString(messageID)), nullptr);
        pastTheBound();

        test::await(m.selectConversation(QStringLiteral("200")));
        test::await(m.selectConversation(QStringLiteral("100")));
        ASSERT_TRUE(runUntil([&] { return shown(m, "Lunch at one?") != nullptr; }));
        EXPECT_FALSE(showsMessage(m, messageID));
        EXPECT_TRUE(saw.banners.isEmpty()) << saw.bannersText().toStdString();
        EXPECT_FALSE(m.hasErrorMessage()) << m.errorMessageText().toStdString();
        EXPECT_EQ((postsAbout<client::DeleteMessageRequest>(rpc::DELETE_MESSAGE, messageID)), 1);
        p.setAnswerHook(rpc::DELETE_MESSAGE, {});
    }
    EXPECT_TRUE(saw.shownAgain.empty()) << "a deleted message came back";
    EXPECT_EQ(noticesSince(), 0);

    // What the next start reads.
    test::await(m.cache()->flush());
    auto nextStart = PMCacheStore::create(m.cache()->rootPath(), clock);
    const auto cached = test::await(nextStart->loadMessages(QStringLiteral("100")));
    ASSERT_TRUE(cached);
    std::set<std::string> cachedIDs;
    for (const auto &message : cached->messages)
        cachedIDs.insert(message.messageid());
    EXPECT_TRUE(cachedIDs.count(idOf(m, "Lunch at one?")));
    for (const std::string &id : deleted)
        EXPECT_FALSE(cachedIDs.count(id)) << id;
}

// A photo whose post's answer is cut off after the service took it. The phone takes it, and
// its answer comes on the long poll, or only its copy does. It is never shown as failed, nor
// offered for sending again, and no failure is told: posted once, one copy on the phone (whose
// file opens there), one row.
TEST_F(PhonesWordE2ETest, APhotoWhoseAnswerIsCutOffIsNeverShownAsFailed)
{
    PMAppModel &m = pairedWithAliceOpen();
    struct Case
    {
        const char *what;
        const char *file;
        bool phoneAnswers;
    };
    const Case cases[] = {
        {"the phone answers on the long poll", "beach.png", true},
        {"only the phone's copy comes", "dunes.png", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fakes::SimulatedPhone &p = phone();
        if (!c.phoneAnswers) {
            p.setAnswerHook(rpc::SEND_MESSAGE, [&p](const fakes::ReceivedRpc &rpc) {
                if (const auto stored =
                        p.data().storeSent(rpc.payloadAs<client::SendMessageRequest>()))
                    p.pushMessage(*stored);
                return std::optional<QByteArray>();
            });
        }
        const int cuts = relay.cuts();
        relay.armFor(rpc::SEND_MESSAGE);
        const QString path = picture(QString::fromUtf8(c.file), c.file[0]);
        auto sending = test::startShared(m.sendFile(QUrl::fromLocalFile(path)));
        ASSERT_TRUE(runUntil([&] { return relay.cuts() == cuts + 1; }));
        const auto request =
            p.receivedRpcs(rpc::SEND_MESSAGE).constLast().payloadAs<client::SendMessageRequest>();
        ASSERT_EQ(mediaNameOf(request), c.file);
        const std::string tmpID = request.tmpid();
        ASSERT_TRUE(runUntil([&] { return sending->done; }, PMAppModel::sendAnswerBound + 10s, 1s));
        ASSERT_TRUE(runUntil([&] {
            const auto *row = rowOfSend(m, tmpID);
            return row && row->messageid() != tmpID;
        })) << "the phone's copy is not shown";
        letThePassesRun();

        EXPECT_TRUE(saw.banners.isEmpty()) << saw.bannersText().toStdString();
        EXPECT_FALSE(m.hasErrorMessage()) << m.errorMessageText().toStdString();
        EXPECT_FALSE(saw.statusesOf(tmpID).contains(QStringLiteral("Failed")))
            << saw.statusesOf(tmpID).join(QStringLiteral(", ")).toStdString();
        EXPECT_FALSE(saw.offeredAgain.count(tmpID));
        EXPECT_EQ(sendsOf(tmpID), 1);
        EXPECT_EQ(phonesCopiesOf(tmpID), 1);
        EXPECT_EQ(rowsOfSend(m, tmpID), 1);
        if (c.phoneAnswers) {
            // (The phone opens the file as it answers.)
            const std::string mediaID =
                request.messagepayload().messageinfo(0).mediacontent().mediaid();
            EXPECT_TRUE(p.receivedMedia(QString::fromStdString(mediaID)).has_value());
        }
        p.setAnswerHook(rpc::SEND_MESSAGE, {});
    }
    EXPECT_EQ(noticesSince(), 0);
}

// The phone is away when a text goes, and the answer of its post is cut off after the service
// took it. The text waits: "Sending..." until the bound, then "Waiting to send..." while the
// phone stays away for minutes, posted nowhere. The phone comes back and acts on the one post:
// its copy settles the text as sent. At no step was it shown as failed, offered for sending
// again, or told as not sent.
TEST_F(PhonesWordE2ETest, ATextSentWhileThePhoneIsAwayWaitsForItAndGoesOnce)
{
    PMAppModel &m = pairedWithAliceOpen();
    phone().holdAllAnswers();
    relay.armFor(rpc::SEND_MESSAGE);
    auto sending = test::startShared(m.sendText(QStringLiteral("Back in five")));
    ASSERT_TRUE(runUntil([&] { return relay.cuts() == 1; }));
    ASSERT_TRUE(shown(m, "Back in five"));
    const std::string tmpID = shown(m, "Back in five")->tmpid();
    EXPECT_EQ(statusLine(m, "Back in five"), QStringLiteral("Sending..."));
    ASSERT_TRUE(runUntil([&] { return sending->done; }, PMAppModel::sendAnswerBound + 5s, 1s));
    EXPECT_EQ(statusLine(m, "Back in five"), QStringLiteral("Waiting to send..."));

    // Minutes without the phone: the passes ask it for the conversation and hear nothing.
    const auto listings = phone().receivedRpcs(rpc::LIST_MESSAGES).size();
    runUntil([] { return false; }, 3min, 3s);
    EXPECT_GT(phone().receivedRpcs(rpc::LIST_MESSAGES).size(), listings);
    EXPECT_EQ(statusLine(m, "Back in five"), QStringLiteral("Waiting to send..."));
    EXPECT_EQ(sendsOf(tmpID), 1) << "posted again while the phone said nothing";
    EXPECT_TRUE(saw.banners.isEmpty()) << saw.bannersText().toStdString();

    phone().releaseHeldAnswers();
    ASSERT_TRUE(runUntil(
        [&] {
            const auto *row = shown(m, "Back in five");
            return row && row->messageid() != tmpID;
        },
        1min, 500ms))
        << "the phone's copy is not shown";
    ASSERT_TRUE(runUntil([&] { return m.pendingMessageQueue().empty(); }, 1min, 500ms));
    letThePassesRun();

    EXPECT_EQ(sendsOf(tmpID), 1);
    EXPECT_EQ(phonesCopiesOf(tmpID), 1);
    EXPECT_EQ(rowsOfSend(m, tmpID), 1);
    const QString status = statusLine(m, "Back in five");
    EXPECT_TRUE(status == QStringLiteral("Sent") || status == QStringLiteral("Delivered"))
        << status.toStdString();
    EXPECT_FALSE(saw.statusesOf(tmpID).contains(QStringLiteral("Failed")))
        << saw.statusesOf(tmpID).join(QStringLiteral(", ")).toStdString();
    EXPECT_FALSE(saw.offeredAgain.count(tmpID));
    EXPECT_TRUE(saw.banners.isEmpty()) << saw.bannersText().toStdString();
    EXPECT_FALSE(m.hasErrorMessage()) << m.errorMessageText().toStdString();
    EXPECT_EQ(noticesSince(), 0);
}

// The user deletes a message the phone no longer holds: it deleted it itself (the user did so
// on the phone, and no update of it reached Palomet), or an earlier deletion from Palomet that
// the phone carried out without a word still waits for its answer. The phone answers this one
// that it deleted nothing; what it lists shows the message gone, so the row goes, and nothing
// tells the user of a failure, also once the earlier deletion's bound has passed.
TEST_F(PhonesWordE2ETest, DeletingAMessageThePhoneAlreadyDeletedTakesTheRowAway)
{
    PMAppModel &m = pairedWithAliceOpen();
    fakes::SimulatedPhone &p = phone();
    struct Case
    {
        const char *what;
        const char *text;
        bool earlierDeletionWaits;
    };
    const Case cases[] = {
        {"deleted on the phone", "Bring the tickets", false},
        {"deleted by an earlier deletion the phone never answered", "Wear a hat", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string messageID = idOf(m, c.text);
        ASSERT_FALSE(messageID.empty());
        client::DeleteMessageRequest request;
        request.set_messageid(messageID);
        // What the phone answers Palomet's deletions; the first one of the second case it carries
        // out without a word.
        QList<bool> answered;
        bool silent = c.earlierDeletionWaits;
        p.setAnswerHook(
            rpc::DELETE_MESSAGE, [&p, &answered, &silent](const fakes::ReceivedRpc &rpc) {
                const auto response =
                    p.data().deleteMessage(rpc.payloadAs<client::DeleteMessageRequest>());
                if (std::exchange(silent, false))
                    return std::optional<QByteArray>();
                answered.append(response.success());
                return std::optional<QByteArray>(serialized(response));
            });
        std::shared_ptr<test::Outcome<void>> earlier;
        if (c.earlierDeletionWaits) {
            earlier = test::startShared(m.deleteMessage(QString::fromStdString(messageID)));
            ASSERT_TRUE(runUntil([&] {
                return postsAbout<client::DeleteMessageRequest>(rpc::DELETE_MESSAGE, messageID) ==
                       1;
            }));
            runUntil([] { return false; }, 5s);
            EXPECT_FALSE(earlier->done);
            EXPECT_TRUE(showsMessage(m, messageID)) << "gone before the phone's word";
        } else {
            ASSERT_TRUE(p.data().deleteMessage(request).success());
        }
        ASSERT_EQ(p.data().message(QString::fromStdString(messageID)), nullptr);
        ASSERT_TRUE(showsMessage(m, messageID));

        auto deleting = test::startShared(m.deleteMessage(QString::fromStdString(messageID)));
        ASSERT_TRUE(
            runUntil([&] { return deleting->done; }, PMAppModel::sendAnswerBound + 10s, 1s));
        EXPECT_EQ(answered, QList<bool>{false});
        EXPECT_FALSE(showsMessage(m, messageID));
        saw.gone(messageID);
        if (earlier) {
            ASSERT_TRUE(
                runUntil([&] { return earlier->done; }, PMAppModel::sendAnswerBound + 10s, 1s));
        }
        pastTheBound();

        EXPECT_FALSE(showsMessage(m, messageID));
        EXPECT_TRUE(saw.banners.isEmpty()) << saw.bannersText().toStdString();
        EXPECT_FALSE(m.hasErrorMessage()) << m.errorMessageText().toStdString();
        p.setAnswerHook(rpc::DELETE_MESSAGE, {});
    }
    EXPECT_TRUE(saw.shownAgain.empty()) << "a deleted message came back";
    EXPECT_EQ(noticesSince(), 0);
}

// Two photos: the phone takes the first, whose answer is cut off and which it answers with
// nothing but its copy, a while later; it refuses the second, which is told as failed. The
// first's copy arrives before the first's bound, or after the first was told as failed at its
// bound: either way it settles the first as sent, and the window tells the second's failure
// again, not nothing.
TEST_F(PhonesWordE2ETest, AnotherPhotosCopyLeavesAFailureStanding)
{
    PMAppModel &m = pairedWithAliceOpen();
    fakes::SimulatedPhone &p = phone();
    std::optional<client::SendMessageRequest> withheld;
    p.setAnswerHook(rpc::SEND_MESSAGE, [&withheld](const fakes::ReceivedRpc &rpc) {
        const auto request = rpc.payloadAs<client::SendMessageRequest>();
        if (mediaNameOf(request).starts_with("taken")) {
            withheld = request;
            return std::optional<QByteArray>();
        }
        client::SendMessageResponse refused;
        refused.set_status(client::SendMessageResponse::FAILURE_2);
        return std::optional<QByteArray>(serialized(refused));
    });
    struct Case
    {
        const char *what;
        bool afterTheFirstsBound;
    };
    const Case cases[] = {
        {"the copy comes before the first's bound", false},
        {"the copy comes after the first was told as failed", true},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ++round;
        m.clearErrorMessage();
        saw.banners.clear();
        withheld.reset();

        const int cuts = relay.cuts();
        relay.armFor(rpc::SEND_MESSAGE);
        auto first = test::startShared(m.sendFile(
            QUrl::fromLocalFile(picture(QStringLiteral("taken-%1.png").arg(round), 'a'))));
        ASSERT_TRUE(runUntil([&] { return relay.cuts() == cuts + 1 && withheld.has_value(); }));
        const std::string firstID = withheld->tmpid();

        auto second = test::startShared(m.sendFile(
            QUrl::fromLocalFile(picture(QStringLiteral("refused-%1.png").arg(round), 'b'))));
        ASSERT_TRUE(runUntil([&] { return second->done; }, PMAppModel::sendAnswerBound + 10s, 1s));
        const std::string secondID = p.receivedRpcs(rpc::SEND_MESSAGE)
                                         .constLast()
                                         .payloadAs<client::SendMessageRequest>()
                                         .tmpid();
        ASSERT_NE(secondID, firstID);
        ASSERT_TRUE(m.hasErrorMessage());
        const QString secondsFailure = m.errorMessageText();
        EXPECT_TRUE(secondsFailure.startsWith(QStringLiteral("Failed to send media: ")))
            << secondsFailure.toStdString();
        EXPECT_FALSE(first->done);

        if (c.afterTheFirstsBound) {
            ASSERT_TRUE(
                runUntil([&] { return first->done; }, PMAppModel::sendAnswerBound + 10s, 1s));
            ASSERT_TRUE(runUntil([&] { return m.errorMessageText() != secondsFailure; }))
                << "the first was not told as failed";
            ASSERT_TRUE(m.hasErrorMessage());
        }
        const auto copy = p.data().storeSent(*withheld);
        ASSERT_TRUE(copy);
        p.pushMessage(*copy);
        ASSERT_TRUE(runUntil([&] {
            const auto *row = rowOfSend(m, firstID);
            return row && row->messageid() != firstID;
        })) << "the phone's copy is not shown";
        ASSERT_TRUE(runUntil([&] { return first->done; }, PMAppModel::sendAnswerBound + 10s, 1s));
        pastTheBound();

        EXPECT_TRUE(m.hasErrorMessage());
        EXPECT_EQ(m.errorMessageText().toStdString(), secondsFailure.toStdString())
            << "all told: " << saw.bannersText().toStdString();
        const auto *firstRow = rowOfSend(m, firstID);
        ASSERT_TRUE(firstRow);
        EXPECT_NE(ui::messageStatusText(firstRow->messagestatus().status()),
                  std::optional<QString>(QStringLiteral("Failed")));
        EXPECT_EQ(sendsOf(firstID), 1);
        EXPECT_EQ(phonesCopiesOf(firstID), 1);
        EXPECT_EQ(rowsOfSend(m, firstID), 1);
        const auto *secondRow = rowOfSend(m, secondID);
        ASSERT_TRUE(secondRow);
        EXPECT_EQ(ui::messageStatusText(secondRow->messagestatus().status()),
                  std::optional<QString>(QStringLiteral("Failed")));
    }
}

} // namespace
} // namespace palomet
