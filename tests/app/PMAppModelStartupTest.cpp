/*
 * Drives the app model from construction through start and checks what the user would see and what
 * is left on disk. A test first prepares credentials, cache, preferences and the scripted client
 * factory, then calls makeModel, because the model reads preferences on construction and the rest
 * during start. start then leads to the welcome screen, to pairing, or to the cached list with a
 * connect attempt and its retries. Loops over cases share one fixture, so they reset the log,
 * files or preferences that would leak into the next case. Waits on scripted delays go through
 * advance, while disk work and queued events are awaited with runUntil.
 */
#include "ModelTestSupport.h"

#include "PrivateFiles.h"
#include "client/GMClientError.h"
#include "services/RegisteredPreferences.h"
#include "transport/AuthDataFileError.h"
#include "transport/GMHTTPError.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using test::ClientOp;
using Screen = PMAppModel::Screen;

conversations::Conversation conversation(const char *id, std::int64_t timestamp)
{
    // The timestamp decides the place in the list: the model shows the highest first, and the
    // first entry is the default selection.
    conversations::Conversation c;
    c.set_conversationid(id);
    c.set_name(std::string("Chat ") + id);
    c.set_lastmessagetimestamp(timestamp);
    return c;
}

// Takes ids oldest first, the order the tests expect back from the model. With {"m1", "m2"} the
// page holds m2 at 100 and then m1 at 99.
client::ListMessagesResponse messagesOf(const char *conversationID,
                                        std::initializer_list<const char *> ids,
                                        const char *cursor = nullptr)
{
    client::ListMessagesResponse response;
    std::int64_t timestamp = 100;
    // Stored newest first, as a page arrives: the model puts them in message order.
    for (auto it = std::rbegin(ids); it != std::rend(ids); ++it) {
        auto *m = response.add_messages();
        m->set_conversationid(conversationID);
        m->set_messageid(*it);
        m->set_timestamp(timestamp--);
    }
    // Without a cursor argument the field stays unset, so a test can tell a page that has a cursor
    // from one that has none.
    if (cursor)
        response.mutable_cursor()->set_lastitemid(cursor);
    return response;
}

// Keeps the order of the model, so a comparison with the result checks sorting as well as content.
std::vector<std::string> conversationIDs(const PMAppModel &model)
{
    std::vector<std::string> ids;
    for (const auto &c : model.conversations())
        ids.push_back(c.conversationid());
    return ids;
}

std::vector<std::string> messageIDs(const PMAppModel &model)
{
    std::vector<std::string> ids;
    for (const auto &m : model.messages())
        ids.push_back(m.messageid());
    return ids;
}

using ModelStartupTest = test::ModelTest;

// Without credentials the argument of start decides the end: false stops at Welcome, true goes on
// to NeedsPairing.
TEST_F(ModelStartupTest, AFirstLaunchShowsWelcomeThenGetStartedEndsOnPairing)
{
    PMAppModel &m = makeModel();
    EXPECT_EQ(m.screen(), Screen::Loading);
    drive(m.start(false));
    EXPECT_EQ(m.screen(), Screen::Welcome);
    // Stopping at Welcome must not count as a start, or the forced start below would return
    // without doing anything.
    EXPECT_FALSE(m.hasStarted());
    EXPECT_FALSE(m.isEventLoopRunning());
    EXPECT_EQ(m.connectionStatusText(), QString());

    // "Get Started": the welcome screen shows Loading, then starts with force.
    m.setScreen(Screen::Loading);
    drive(m.start(true));
    EXPECT_EQ(m.screen(), Screen::NeedsPairing);
    EXPECT_TRUE(m.hasStarted());
    // The event loop runs although no client was made, so a forced start without credentials is a
    // complete start.
    EXPECT_TRUE(m.isEventLoopRunning());
    EXPECT_EQ(m.connectionStatusText(), QString());
    EXPECT_FALSE(m.errorMessage().has_value());
    EXPECT_EQ(factory->makeClientCalls(), 0) << "no credentials: the factory is not asked";
    EXPECT_TRUE(log.contains(LogCategory::app, LogLevel::info,
                             QStringLiteral("No auth in store; needs pairing")))
        << log.dump().toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("data"))))
        << "starting writes nothing";
    EXPECT_FALSE(QFileInfo::exists(defaults->filePath()));
}

TEST_F(ModelStartupTest, ALoggedInSessionShowsTheCachedListWhileItConnects)
{
    writeCredentials();
    // The list is written out of order, 10, 30, 20, so the expected new, mid, old shows that the
    // model sorts by timestamp.
    seedCache({conversation("old", 10), conversation("new", 30), conversation("mid", 20)},
              {{QStringLiteral("mid"), messagesOf("mid", {"m1", "m2"}, "m1")}});
    // "mid" is not the newest conversation, so selecting it can come from the preference and not
    // from the default.
    defaults->setValue(QLatin1String(PreferenceKeys::lastSelectedConversationID),
                       QStringLiteral("mid"));
    auto client = factory->willMake();
    // The delay holds start inside connect, which gives the test a moment to look at the cached
    // state before the connection exists.
    client->delay(ClientOp::connect, 3s);

    PMAppModel &m = makeModel();
    // start is left pending here instead of being driven to its end, since the checks below belong
    // to the time before it returns.
    auto started = test::startShared(m.start(false));
    // The cache is read on its disk thread, in real time.
    ASSERT_TRUE(test::runUntil([&] { return client->inFlight() == 1; }));
    // One call in flight means connect has begun. The list, selection, messages and cursor must
    // all be in place by then, not after the connection succeeds.
    EXPECT_EQ(m.screen(), Screen::Ready);
    EXPECT_EQ(m.connectionStatusText(), QStringLiteral("Connecting..."));
    EXPECT_EQ(conversationIDs(m), (std::vector<std::string>{"new", "mid", "old"}));
    EXPECT_EQ(m.selectedConversationID(), QStringLiteral("mid"));
    EXPECT_EQ(messageIDs(m), (std::vector<std::string>{"m1", "m2"}));
    ASSERT_TRUE(m.messagesCursor().has_value());
    EXPECT_EQ(m.messagesCursor()->lastitemid(), "m1");
    EXPECT_FALSE(started->done) << "start returns after the connect attempt";

    // Advancing by the full scripted delay lets connect finish, and start returns with it.
    advance(3s);
    ASSERT_TRUE(started->done);
    EXPECT_EQ(m.connectionStatusText(), QStringLiteral("Connected"));
    EXPECT_EQ(client->count(ClientOp::connect), 1);
    EXPECT_EQ(factory->lastStoreDirectory(), storageDirectory());
    EXPECT_TRUE(log.contains(LogCategory::app, LogLevel::info,
                             QStringLiteral("Loaded auth from store, bootstrapping")));
}

// The ways a stored session can fail at start, each ending where the user can go on.
TEST_F(ModelStartupTest, AStoredSessionThatCannotBeUsedEndsOnPairingWithItsText)
{
    // A row is one failure and its visible result. The texts are compared exactly, so a change of
    // wording in the model needs a change here.
    struct Case
    {
        const char *name;
        // Prepares the factory, or the client it will make, and therefore has to run before start
        // asks for a client.
        std::function<void(test::FakeClientFactory &)> script;
        QString errorMessage; // empty: none
        // Also tells whether the session was invalidated: on false the loop further checks that
        // the cache and the selection are gone.
        bool credentialsRemain;
        QString logLine; // an error line that must be there (empty: none checked)
    };
    // Credentials that cannot be decoded stay on disk, as they do when the factory makes no
    // client. A session known to be rejected, by the factory, by loggedIn or by a 401 or 403,
    // loses its credentials.
    const Case cases[] = {
        {"undecodable credentials", [](auto &f) { f.willFail(AuthDataFileError::notJSON()); },
         QStringLiteral("Failed to load auth: The data couldn't be read because it isn't valid "
                        "JSON."),
         true,
         QStringLiteral("Failed to load auth: The data couldn't be read because it isn't valid "
                        "JSON.")},
        {"factory says not logged in", [](auto &f) { f.willFail(GMClientError::notLoggedIn()); },
         QStringLiteral("Stored session became invalid. Pair your phone again."), false,
         QStringLiteral("Session invalidation reason=Stored session became invalid. Pair your "
                        "phone again.")},
        {"no client", [](auto &f) { f.willMakeNone(); }, QString(), true, QString()},
        {"client not logged in", [](auto &f) { f.willMake()->loggedIn = false; },
         QStringLiteral("Stored session is no longer valid. Pair again."), false,
         QStringLiteral("Stored auth exists but isLoggedIn=false; forcing re-pair")},
        {"connect answers 401",
         [](auto &f) { f.willMake()->fail(ClientOp::connect, GMHTTPError::httpError(401, {})); },
         QStringLiteral("Session expired. Pair your phone again."), false,
         QStringLiteral("Session invalidation reason=Session expired. Pair your phone again.")},
        {"connect answers 403",
         [](auto &f) { f.willMake()->fail(ClientOp::connect, GMHTTPError::httpError(403, {})); },
         QStringLiteral("Session expired. Pair your phone again."), false, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The log outlives a case, so an error line of an earlier row could satisfy the check of a
        // later one.
        log.clear();
        // Written again for each row, because the rows that invalidate the session delete the
        // file.
        writeCredentials();
        seedCache({conversation("a", 1)});
        defaults->setValue(QLatin1String(PreferenceKeys::lastSelectedConversationID),
                           QStringLiteral("a"));
        c.script(*factory);
        PMAppModel &m = makeModel();
        drive(m.start(false));

        EXPECT_EQ(m.screen(), Screen::NeedsPairing);
        EXPECT_EQ(m.connectionStatusText(), QString());
        // A missing message and an empty text compare equal here, which lets the "no client" row
        // use an empty QString. The next check then makes sure that no message is reported for it.
        EXPECT_EQ(m.errorMessage().value_or(QString()), c.errorMessage);
        EXPECT_EQ(m.hasErrorMessage(), !c.errorMessage.isEmpty());
        EXPECT_EQ(credentialsExist(), c.credentialsRemain);
        EXPECT_EQ(m.client(), nullptr);
        if (!c.logLine.isEmpty()) {
            EXPECT_TRUE(log.contains(LogCategory::app, LogLevel::error, c.logLine))
                << log.dump().toStdString();
        }
        if (!c.credentialsRemain) {
            // Invalidation empties the cache and forgets the selection.
            EXPECT_TRUE(m.conversations().empty());
            EXPECT_FALSE(m.selectedConversationID().has_value());
            EXPECT_FALSE(QFileInfo::exists(storageDirectory() + QStringLiteral("/Cache")));
            EXPECT_FALSE(
                defaults->contains(QLatin1String(PreferenceKeys::lastSelectedConversationID)));
        }
        // Ends the case by hand so that the next row gets a new model. The framework calls
        // TearDown again after the test body, so it has to cope with repeated calls.
        TearDown();
    }
}

// A server error is treated as temporary: the screen stays Ready with the cached list, no error
// message appears, and reconnecting goes on in the background.
TEST_F(ModelStartupTest, AFailedConnectKeepsTheListAndRetriesOnSchedule)
{
    writeCredentials();
    seedCache({conversation("a", 1)});
    auto client = factory->willMake();
    client->fail(ClientOp::connect, GMHTTPError::httpError(500, {}));
    // One scripted failure covers one call. The first reconnect uses it up and the second
    // succeeds.
    client->fail(ClientOp::reconnect, GMHTTPError::httpError(502, {}));

    PMAppModel &m = makeModel();
    drive(m.start(false), 1ms, 1ms);
    EXPECT_EQ(m.screen(), Screen::Ready);
    EXPECT_EQ(m.connectionStatusText(), QStringLiteral("Reconnecting..."));
    EXPECT_FALSE(m.errorMessage().has_value());
    EXPECT_EQ(conversationIDs(m), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(log.contains(LogCategory::app, LogLevel::error,
                             QStringLiteral("Failed to connect: HTTP error: 500")));
    // The check stops after "delay=1." because the jitter varies: any wait from 1 s to 1.25 s
    // starts that way.
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Reconnect scheduled attempt=1 delay=1.")), 1)
        << log.dump().toStdString();

    // Attempt 1 waits 1 s plus at most 0.25 s; it fails, attempt 2 waits 2 s plus jitter.
    advance(999ms);
    // 999 ms is just under the shortest possible wait of 1 s, so no attempt may have been made,
    // whatever the jitter.
    EXPECT_EQ(client->count(ClientOp::reconnect), 0);
    // 999 + 251 = 1250 ms, the longest wait for attempt 1, so by now it must have run.
    advance(251ms);
    EXPECT_EQ(client->count(ClientOp::reconnect), 1);
    // The number is that of the attempt now scheduled, not of those made: one reconnect has run
    // and the value is already 2.
    EXPECT_EQ(m.reconnectAttempts(), 2);
    EXPECT_TRUE(log.contains(LogCategory::app, LogLevel::error,
                             QStringLiteral("Reconnect failed attempt=1: HTTP error: 502")));
    // Covers the 2 s wait and leaves 600 ms for its jitter.
    advance(2600ms);
    EXPECT_EQ(client->count(ClientOp::reconnect), 2);
    EXPECT_EQ(m.connectionStatusText(), QStringLiteral("Connected"));
    // Success sets the count back to 0.
    EXPECT_EQ(m.reconnectAttempts(), 0);
    // Errors 500 and 502 leave the credentials alone, unlike 401 and 403, which end the session.
    EXPECT_TRUE(credentialsExist());
}

TEST_F(ModelStartupTest, TheRememberedSelectionIsRestoredWhenItIsStillCached)
{
    // A row combines a cached list with a remembered id. The expected selection is that id if the
    // list still has it, otherwise the newest conversation, otherwise nothing.
    struct Case
    {
        const char *name;
        ConversationList cached;
        // Separates a list file that is empty from one that does not exist; both must end without
        // a selection.
        bool writeList;
        const char *remembered; // nullptr: nothing remembered
        std::optional<QString> selected;
        // Messages are cached for "a" alone, so the rows that select "b" expect an empty list.
        std::vector<std::string> messages;
    };
    // In the first row "b" is newer (2 against 1), yet the remembered "a" wins. In the fourth "a"
    // has 5 and "b" has 2, so "a" is chosen as the newest with nothing remembered.
    const Case cases[] = {
        {"remembered and cached",
         {conversation("a", 1), conversation("b", 2)},
         true,
         "a",
         QStringLiteral("a"),
         {"a1", "a2"}},
        {"remembered but gone: the newest",
         {conversation("a", 1), conversation("b", 2)},
         true,
         "zzz",
         QStringLiteral("b"),
         {}},
        {"ids compare exactly",
         {conversation("a", 1), conversation("b", 2)},
         true,
         "A",
         QStringLiteral("b"),
         {}},
        {"nothing remembered: the newest",
         {conversation("a", 5), conversation("b", 2)},
         true,
         nullptr,
         QStringLiteral("a"),
         {"a1", "a2"}},
        {"an empty list selects nothing", {}, true, "a", std::nullopt, {}},
        {"no list file selects nothing", {}, false, "a", std::nullopt, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeCredentials();
        if (c.writeList) {
            seedCache(c.cached, {{QStringLiteral("a"), messagesOf("a", {"a1", "a2"})}});
        }
        if (c.remembered) {
            defaults->setValue(QLatin1String(PreferenceKeys::lastSelectedConversationID),
                               QString::fromLatin1(c.remembered));
        }
        factory->willMake();
        PMAppModel &m = makeModel();
        drive(m.start(false));
        EXPECT_EQ(m.selectedConversationID(), c.selected);
        EXPECT_EQ(messageIDs(m), c.messages);
        // The seeded page has no cursor, so none may appear in the model.
        EXPECT_FALSE(m.messagesCursor().has_value());
        EXPECT_FALSE(m.hasOlderMessages()) << "the cache does not decide about older pages";
        TearDown();
        // The row without a list file would otherwise find the cache of the row before it.
        QDir(storageDirectory()).removeRecursively();
        // Without this the row with nullptr would start with a selection left over from the
        // previous one.
        defaults->remove(QLatin1String(PreferenceKeys::lastSelectedConversationID));
    }
}

// Two starts at once (the window's and the welcome screen's) must not make two clients and two
// event loops: the first claims the start before it waits for anything.
TEST_F(ModelStartupTest, OnlyOneStartRunsEvenWhenTwoOverlap)
{
    writeCredentials();
    seedCache({conversation("a", 1)});
    // The factory takes 2 s to answer, which keeps the first start unfinished while the others are
    // tried.
    factory->willMake(nullptr, 2s);
    PMAppModel &m = makeModel();
    auto first = test::startShared(m.start(false));
    // Passing true does not get past the claim of the first start, even though that one was called
    // with false.
    auto second = test::startShared(m.start(true));
    EXPECT_TRUE(second->done) << "the second start returns at once";
    drive(m.start(true));
    // Wait for the factory to be asked before moving the time on, since its delay can run out only
    // after the call.
    ASSERT_TRUE(test::runUntil([&] { return factory->makeClientCalls() == 1; }));
    advance(3s);
    ASSERT_TRUE(test::runUntil([&] { return first->done; }));
    EXPECT_TRUE(first->done);
    EXPECT_EQ(factory->makeClientCalls(), 1);
    // Counts clients made, next to the count of calls above, so that a second client would show
    // even if the calls looked right.
    EXPECT_EQ(factory->made().size(), 1);
    EXPECT_EQ(m.client(), factory->lastMade());

    drive(m.start(true));
    EXPECT_EQ(factory->makeClientCalls(), 1) << "a later start changes nothing";
}

// The generation sent with an event lets a receiver tell which client it came from, and it must
// match the model's current one.
TEST_F(ModelStartupTest, EventsOfTheClientReachTheModelWithItsGeneration)
{
    writeCredentials();
    auto client = factory->willMake();
    PMAppModel &m = makeModel();
    QList<QPair<int, quint64>> seen;
    // Connected before start so that no event can be missed.
    QObject::connect(&m, &PMAppModel::eventDispatched, [&](int kind, quint64 generation) {
        seen.append({kind, generation});
    });
    drive(m.start(false));
    // A value of 0 would let the comparison at the end pass without a generation having been
    // assigned.
    ASSERT_NE(m.clientGeneration(), 0u);

    client->raise(GMEvent::listenRecovered());
    client->raise(GMEvent::phoneNotResponding());
    // Events reach the model through the event loop, not inside raise, so the test has to wait for
    // both. Their order must be kept.
    ASSERT_TRUE(test::runUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[0].first, int(GMEvent::Kind::listenRecovered));
    EXPECT_EQ(seen[1].first, int(GMEvent::Kind::phoneNotResponding));
    EXPECT_EQ(seen[0].second, m.clientGeneration());
}

// No start is called here: what is checked is loaded by the constructor alone.
TEST_F(ModelStartupTest, TheInitialiserReadsPreferencesAndTheSharedContactNames)
{
    const QDateTime lastRun = QDateTime::fromSecsSinceEpoch(1750000000, Qt::UTC);
    defaults->setValue(QLatin1String(PreferenceKeys::pushRegistrationStatus),
                       QStringLiteral("Registered"));
    defaults->setValue(QLatin1String(PreferenceKeys::backgroundSyncLastRunAt), lastRun);
    // Contact names are read from the suite of the shared group, whereas the other values come
    // from the app's own defaults.
    group->suite()->setValue(QStringLiteral("contactNameCache"),
                             QVariantMap{{"+15550001", "Ada"}, {"+15550002", "Grace"}});
    {
        PMAppModel &m = makeModel();
        EXPECT_EQ(m.pushRegistrationStatusText(), QStringLiteral("Registered"));
        EXPECT_EQ(m.backgroundSyncStatusText(), QString());
        EXPECT_EQ(m.backgroundSyncLastRunAt(), lastRun);
        EXPECT_EQ(m.contactNameCache().value(QStringLiteral("+15550002")), QStringLiteral("Grace"));
        // The test did not set this preference, so true can come only from the registered
        // defaults.
        EXPECT_TRUE(defaults->boolValue(QLatin1String(PreferenceKeys::sendReadReceipts)))
            << "the defaults are registered";
        EXPECT_EQ(m.pushConfiguration(), PMPushConfiguration())
            << "the registered \"{}\" loads as the default configuration";
    }

    // One value that is not text spoils the whole dictionary.
    group->suite()->setValue(QStringLiteral("contactNameCache"),
                             QVariantMap{{"+15550001", "Ada"}, {"+15550002", 7}});
    // Text that is not a date must load as no value at all, not as an invalid date.
    defaults->setValue(QLatin1String(PreferenceKeys::backgroundSyncLastRunAt),
                       QStringLiteral("yesterday"));
    // The changed values need a new model, because they are read on construction.
    PMAppModel &m = makeModel();
    EXPECT_TRUE(m.contactNameCache().isEmpty());
    EXPECT_FALSE(m.backgroundSyncLastRunAt().has_value());
}

// No credentials are written in this test, so it also shows that the queue is loaded when start
// ends on pairing.
TEST_F(ModelStartupTest, TheSendQueueIsLoadedAndADamagedFileIsSetAside)
{
    const QString file = storageDirectory() + QStringLiteral("/pending_messages.json");
    PrivateFiles::writeAtomically(
        file,
        R"([{"conversationID":"c1","text":"hi","tmpID":"tmp_000000000001","timestamp":1700000000000000},
                  {"text":"yo","tmpID":"tmp_000000000002","conversationID":"c2","timestamp":5,"extra":1}])");
    {
        PMAppModel &m = makeModel();
        drive(m.start(true));
        ASSERT_EQ(m.pendingMessageQueue().size(), 2u);
        // Compares the whole entry, including a timestamp of 1700000000000000, which does not fit
        // in 32 bits.
        EXPECT_EQ(m.pendingMessageQueue()[0],
                  (QueuedMessage{QStringLiteral("c1"), QStringLiteral("hi"),
                                 QStringLiteral("tmp_000000000001"), 1700000000000000}));
        // The second entry has its keys in another order and an unknown key "extra"; neither may
        // stop it from loading.
        EXPECT_EQ(m.pendingMessageQueue()[1].conversationID, QStringLiteral("c2"));
        EXPECT_FALSE(m.hasErrorMessage());
    }
    TearDown();

    // One entry without its timestamp spoils the file; the texts in it are kept aside.
    const QByteArray damaged = R"([{"conversationID":"c1","text":"hi","tmpID":"t"}])";
    PrivateFiles::writeAtomically(file, damaged);
    PMAppModel &m = makeModel();
    drive(m.start(true));
    EXPECT_TRUE(m.pendingMessageQueue().empty());
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Failed to load pending messages: ")), 1)
        << log.dump().toStdString();
    // The damaged file is moved, not copied. If it stayed in place, the next launch would find it
    // and report it again.
    EXPECT_FALSE(QFileInfo::exists(file));
    // The end of the new name varies, so the file is looked up by pattern. Exactly one match is
    // expected.
    const QStringList aside =
        QDir(storageDirectory()).entryList({QStringLiteral("pending_messages.json.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
    // The kept file must hold the same bytes as the damaged one, since it is the remaining copy of
    // the unsent texts.
    EXPECT_EQ(*PrivateFiles::read(storageDirectory() + QLatin1Char('/') + aside[0], 1 << 20),
              damaged);
    // The user is told, once, where the texts are.
    EXPECT_EQ(m.errorMessage(),
              QStringLiteral("Messages waiting to be sent could not be read and were not sent. "
                             "They are kept in ") +
                  QDir::toNativeSeparators(storageDirectory() + QLatin1Char('/') + aside[0]) +
                  QLatin1Char('.'));
    TearDown();
    // A second launch on the same directory: the file set aside must not be taken for a queue or
    // bring the message back.
    PMAppModel &next = makeModel();
    drive(next.start(true));
    EXPECT_FALSE(next.hasErrorMessage()) << next.errorMessageText().toStdString();
}

TEST_F(ModelStartupTest, TheCredentialsCopyInTheSharedContainerIsReplacedWhole)
{
    writeCredentials("new credentials");
    const QString copy = groupDirectory() + QStringLiteral("/auth_data.json");
    PrivateFiles::writeAtomically(copy, "old credentials");
    // The old copy is made readable for others so that the check for 0600 below proves something:
    // the replacement must not take over the permissions of the file it replaces.
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ReadOther);

    PMAppModel &m = makeModel();
    m.copyAuthDataToAppGroup();
    EXPECT_EQ(*PrivateFiles::read(copy, 1 << 20), QByteArray("new credentials"));
    // The keyword struct is needed because stat is also the name of the function called below. The
    // empty braces set all fields to zero.
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &info), 0);
    // st_mode also holds the file type. The mask 07777 keeps the permission bits and the
    // set-user-ID, set-group-ID and sticky bits, and 0600 allows reading and writing by the owner
    // alone.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // Without credentials the copy fails, is logged, and the old copy stays.
    QFile::remove(storageDirectory() + QStringLiteral("/auth_data.json"));
    m.copyAuthDataToAppGroup();
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Failed to copy auth_data.json to App Group: ")),
              1);
    // A copy that fails must leave the earlier one whole, so the source has to be read before the
    // target is touched.
    EXPECT_EQ(*PrivateFiles::read(copy, 1 << 20), QByteArray("new credentials"));
}

// The notification extension's copy of the credentials is made whole again when a stored session
// loads and the copy is missing or damaged; a current copy is left as it is.
TEST_F(ModelStartupTest, TheExtensionsCopyOfTheCredentialsIsRestoredWhenASessionLoads)
{
    struct Case
    {
        const char *name;
        // nullopt means that no file exists, which differs from a file with damaged content.
        std::optional<QByteArray> copy;
        bool rewritten;
    };
    // "own credentials" is not JSON either, yet it counts as current because it equals the stored
    // file.
    const Case cases[] = {
        {"missing", std::nullopt, true},
        {"damaged", QByteArray("{\"tachyon"), true},
        {"current", QByteArray("own credentials"), false},
    };
    const QString copy = groupDirectory() + QStringLiteral("/auth_data.json");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeCredentials("own credentials");
        // The previous row leaves a good copy behind, and with it the "missing" row would not be
        // missing anything.
        QFile::remove(copy);
        if (c.copy)
            PrivateFiles::writeAtomically(copy, *c.copy);
        factory->willMake();
        PMAppModel &m = makeModel();
        drive(m.start(false));
        ASSERT_EQ(m.screen(), Screen::Ready);
        const QString line = QStringLiteral("The App Group copy of auth_data.json was missing");
        // The rewrite may finish after start returns, so its log line is awaited. When no rewrite
        // is expected there is nothing to wait for, and events are processed for a while to give a
        // wrong one time to show up.
        if (c.rewritten)
            ASSERT_TRUE(test::runUntil([&] { return log.countStartingWith(line) == 1; }));
        else
            test::settleEvents(50);
        EXPECT_EQ(log.countStartingWith(line), c.rewritten ? 1 : 0);
        // Compares the optional itself, so a missing file fails the check instead of being
        // dereferenced.
        EXPECT_EQ(PrivateFiles::read(copy, 1 << 20), QByteArray("own credentials"));
        // The count of 1 expected above holds per row, so lines of this row must not remain for
        // the next.
        log.clear();
    }
}

TEST_F(ModelStartupTest, WithoutASharedContainerTheCopyIsOnlyLogged)
{
    // Replaced before makeModel, so that the model is built on a group that has no container.
    group = std::make_shared<test::TestSharedGroup>(std::nullopt);
    // With credentials present, the missing container is the one reason left for the copy to fail.
    writeCredentials();
    PMAppModel &m = makeModel();
    // Contact names live in the shared group too; without it they load as empty and construction
    // still succeeds.
    EXPECT_TRUE(m.contactNameCache().isEmpty());
    m.copyAuthDataToAppGroup();
    EXPECT_TRUE(log.contains(
        LogCategory::app, LogLevel::error,
        QStringLiteral("App Group container not available, NSE won't be able to fetch messages")));
}

} // namespace
} // namespace palomet
