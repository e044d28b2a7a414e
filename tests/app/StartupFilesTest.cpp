// Every file the model reads at start, damaged four ways (cut short, garbage, the right syntax
// with the wrong types, empty): the model starts, shows what is still good, keeps the session
// whenever the credentials are intact, drops the cache file to be rebuilt and keeps the user's
// texts aside, and says in the log what it set aside.
#include "ModelTestSupport.h"

#include "AuthDataStore.h"
#include "PMLiveClient.h"
#include "PrivateFiles.h"
#include "services/PMCacheStore.h"
#include "services/RegisteredPreferences.h"
#include "transport/GMTransportError.h"

#include <QDir>
#include <QFileInfo>

#include <functional>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using Screen = PMAppModel::Screen;

conversations::Conversation conversation(const char *id, std::int64_t timestamp)
{
    conversations::Conversation c;
    c.set_conversationid(id);
    c.set_name(std::string("Chat ") + id);
    c.set_lastmessagetimestamp(timestamp);
    return c;
}

client::ListMessagesResponse messagesOf(const char *conversationID,
                                        std::initializer_list<const char *> ids)
{
    client::ListMessagesResponse response;
    std::int64_t timestamp = 100;
    for (const char *id : ids) {
        auto *m = response.add_messages();
        m->set_conversationid(conversationID);
        m->set_messageid(id);
        m->set_timestamp(timestamp++);
    }
    return response;
}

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

QByteArray readFile(const QString &path)
{
    return PrivateFiles::read(path, 1 << 24).value_or(QByteArray());
}

enum class Damage { truncated, garbage, wrongTypes, empty };

const char *nameOf(Damage damage)
{
    switch (damage) {
    case Damage::truncated:
        return "truncated";
    case Damage::garbage:
        return "garbage";
    case Damage::wrongTypes:
        return "wrong types";
    case Damage::empty:
        return "empty";
    }
    return "?";
}

// Bytes no parser of ours reads as anything, a NUL and invalid UTF-8 included.
const QByteArray garbage = QByteArray::fromHex("ff00fe9c7b5b22c3280a0d1f8000") + "not a file";

class StartupFilesTest : public test::ModelTest
{
protected:
    QString queuePath() const
    {
        return storageDirectory() + QStringLiteral("/pending_messages.json");
    }
    QString cacheRoot() const { return storageDirectory() + QStringLiteral("/Cache"); }
    QString preferencesPath() const { return dir.filePath(QStringLiteral("config/Palomet.ini")); }
    QString suitePath() const { return groupDirectory() + QStringLiteral("/settings.ini"); }

    // What a run that ended normally leaves: credentials, a list of two with the messages of
    // "a", one text waiting to be sent, preferences and the shared names.
    void seedEverything()
    {
        writeCredentials();
        seedCache({conversation("a", 2), conversation("b", 1)},
                  {{QStringLiteral("a"), messagesOf("a", {"a1", "a2"})}});
        PrivateFiles::writeAtomically(
            queuePath(),
            R"([{"conversationID":"a","text":"on its way","tmpID":"tmp_000000000001","timestamp":5}])");
        defaults->setValue(QLatin1String(PreferenceKeys::lastSelectedConversationID),
                           QStringLiteral("a"));
        group->suite()->setValue(QLatin1String(SharedSuiteKeys::contactNameCache),
                                 QVariantMap{{QStringLiteral("+15550001"), QStringLiteral("Ana")}});
    }

    void damage(const QString &path, Damage how, const QByteArray &wrongTypes)
    {
        const QByteArray good = readFile(path);
        ASSERT_FALSE(good.isEmpty()) << path.toStdString();
        QByteArray bytes;
        switch (how) {
        case Damage::truncated:
            // Cut inside the last entry: a cut between two entries of a list file is a shorter
            // list, which no reader can tell from a whole one.
            bytes = good.left(good.size() - 1);
            break;
        case Damage::garbage:
            bytes = garbage;
            break;
        case Damage::wrongTypes:
            bytes = wrongTypes;
            break;
        case Damage::empty:
            break;
        }
        PrivateFiles::writeAtomically(path, bytes);
        // Preferences read their files when they are made.
        defaults = std::make_shared<Preferences>(preferencesPath());
        group = std::make_shared<test::TestSharedGroup>(groupDirectory());
    }

    void reset()
    {
        TearDown();
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        log.clear();
        defaults = std::make_shared<Preferences>(preferencesPath());
        group = std::make_shared<test::TestSharedGroup>(groupDirectory());
    }
};

TEST_F(StartupFilesTest, EachDamagedFileIsSetAsideOrRebuiltAndTheSessionIsKept)
{
    struct File
    {
        const char *name;
        std::function<QString()> path;
        // The file's own syntax, with values of the wrong kinds.
        QByteArray wrongTypes;
        // What must hold after a start over the damaged file, beyond the common checks.
        std::function<void(PMAppModel &, Damage)> check;
    };
    // One entry (field 2) whose identifier, a text, is not UTF-8.
    const QByteArray textNotUTF8 = QByteArray::fromHex("12030a01ff");
    const File files[] = {
        {"conversation list",
         [this]() { return cacheRoot() + QStringLiteral("/conversations.pb"); }, textNotUTF8,
         [this](PMAppModel &m, Damage how) {
             // Rebuilt from the phone by the refresh that follows the connect, with the
             // remembered conversation open again.
             EXPECT_EQ(conversationIDs(m), (std::vector<std::string>{"a", "b"}));
             EXPECT_EQ(m.selectedConversationID(), QStringLiteral("a"));
             // An empty file is an empty list, which is no damage to report.
             EXPECT_EQ(log.countStartingWith(
                           QStringLiteral("Cache file unreadable, dropped to be rebuilt: "
                                          "conversations.pb")),
                       how == Damage::empty ? 0 : 1)
                 << log.dump().toStdString();
         }},
        {"messages of the selected conversation",
         [this]() {
             return cacheRoot() + QStringLiteral("/messages/") +
                    PMCacheStore::cacheFileKey(QStringLiteral("a")) + QStringLiteral(".pb");
         },
         textNotUTF8,
         [this](PMAppModel &m, Damage how) {
             EXPECT_EQ(conversationIDs(m), (std::vector<std::string>{"a", "b"}));
             EXPECT_EQ(m.selectedConversationID(), QStringLiteral("a"));
             EXPECT_EQ(messageIDs(m), (std::vector<std::string>{"tmp_000000000001"}))
                 << "only the text still waiting to be sent";
             // The start's cached state and the open conversation after the refresh may both
             // read it before it is dropped.
             const int reports = log.countStartingWith(
                 QStringLiteral("Cache file unreadable, dropped to be rebuilt: "));
             if (how == Damage::empty) {
                 EXPECT_EQ(reports, 0);
             } else {
                 EXPECT_GE(reports, 1) << log.dump().toStdString();
             }
         }},
        {"send queue", [this]() { return queuePath(); },
         R"([{"conversationID":7,"text":["x"],"tmpID":null,"timestamp":"5"}])",
         [this](PMAppModel &m, Damage) {
             EXPECT_TRUE(m.pendingMessageQueue().empty());
             EXPECT_EQ(conversationIDs(m), (std::vector<std::string>{"a", "b"}));
             EXPECT_EQ(messageIDs(m), (std::vector<std::string>{"a1", "a2"}));
             EXPECT_EQ(log.countStartingWith(QStringLiteral("Failed to load pending messages: ")),
                       1)
                 << log.dump().toStdString();
             const QStringList aside =
                 QDir(storageDirectory())
                     .entryList({QStringLiteral("pending_messages.json.unreadable-*")});
             EXPECT_EQ(aside.size(), 1) << "the user's texts are kept aside, not overwritten";
         }},
        {"preferences", [this]() { return preferencesPath(); },
         "[General]\ngm_last_selected_conversation_id=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x3xyz)\n"
         "gm_pref_push_configuration_json=[1,2\ngm_pref_background_sync_last_run_at=@ByteArray("
         "\\xff)\n"
         "gm_pref_notifications_enabled=@Variant(\\0\\0\\0\\t\\0\\0\\0\\x2)\n",
         [](PMAppModel &m, Damage) {
             EXPECT_EQ(conversationIDs(m), (std::vector<std::string>{"a", "b"}));
             // Whatever the remembered selection read as, it names no cached conversation but
             // "a", so the newest ("a") is shown either way.
             EXPECT_EQ(m.selectedConversationID(), QStringLiteral("a"));
             EXPECT_EQ(m.pendingMessageQueue().size(), 1u);
             EXPECT_FALSE(m.backgroundSyncLastRunAt().has_value());
         }},
        {"shared settings suite", [this]() { return suitePath(); },
         "[General]\ncontactNameCache=@Variant(\\0\\0\\0\\b\\0\\0\\0\\x1\\0\\0\\0\\x2\\0+"
         "\\0\\0\\0\\x2\\0\\x7)\n",
         [](PMAppModel &m, Damage) {
             EXPECT_EQ(conversationIDs(m), (std::vector<std::string>{"a", "b"}));
             EXPECT_EQ(m.pendingMessageQueue().size(), 1u);
         }},
    };

    for (const File &file : files) {
        for (Damage how : {Damage::truncated, Damage::garbage, Damage::wrongTypes, Damage::empty}) {
            SCOPED_TRACE(std::string(file.name) + ", " + nameOf(how));
            seedEverything();
            const QByteArray credentials = readFile(storageDirectory() + "/auth_data.json");
            damage(file.path(), how, file.wrongTypes);
            auto client = factory->willMake();
            // The waiting text stays queued: the phone is out of reach for its conversation.
            client->setDefault(test::ClientOp::getConversation,
                               test::FakeClient::failure(
                                   GMTransportError::fromReply(QNetworkReply::HostNotFoundError)));
            const int clientsBefore = factory->makeClientCalls();
            PMAppModel &m = makeModel();
            drive(m.start(false));

            // The session goes on with the intact credentials, which nothing touched.
            EXPECT_EQ(m.screen(), Screen::Ready);
            EXPECT_EQ(factory->makeClientCalls(), clientsBefore + 1);
            EXPECT_EQ(readFile(storageDirectory() + "/auth_data.json"), credentials);
            file.check(m, how);
            reset();
        }
    }
}

// The credentials themselves: the session cannot go on, so the model asks to pair again and
// says why; the cached list still shows meanwhile and the other files stay as they are.
TEST_F(StartupFilesTest, DamagedCredentialsEndOnPairingWithTheReasonAndTouchNothingElse)
{
    adjustEnvironment = [this](PMAppEnvironment &env) {
        // Nothing listens there: an intact file would fail only when it connects.
        env.clientFactory = std::make_shared<PMLiveClientFactory>(
            Endpoints::allAt(QUrl(QStringLiteral("http://127.0.0.1:9"))), clock);
    };
    const QByteArray wrongTypes =
        R"({"requestCrypto":{"aes_key":5,"hmac_key":[]},"refreshKey":"EC","sessionID":true,"cookies":[]})";
    for (Damage how : {Damage::truncated, Damage::garbage, Damage::wrongTypes, Damage::empty}) {
        SCOPED_TRACE(nameOf(how));
        seedEverything();
        // A real credentials file, so that "cut short" cuts real JSON.
        test::await(AuthDataStore(storageDirectory()).save(AuthData()));
        damage(storageDirectory() + "/auth_data.json", how, wrongTypes);
        const QByteArray queue = readFile(queuePath());

        PMAppModel &m = makeModel();
        drive(m.start(false));
        EXPECT_EQ(m.screen(), Screen::NeedsPairing);
        ASSERT_TRUE(m.errorMessage().has_value());
        EXPECT_TRUE(m.errorMessage()->startsWith(QStringLiteral("Failed to load auth: ")))
            << m.errorMessage()->toStdString();
        EXPECT_EQ(conversationIDs(m), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(m.pendingMessageQueue().size(), 1u);
        EXPECT_EQ(readFile(queuePath()), queue);
        reset();
    }
}

} // namespace
} // namespace palomet
