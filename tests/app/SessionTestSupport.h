#pragma once

// The fixture of the session-lifecycle tests: a model that records the follow-ups it asks of
// other features and counts dispatched events, with helpers that bring it to the usual
// starting points (paired and connected, or on the pairing screen) and deliver events.

#include "ModelTestSupport.h"

#include "services/RegisteredPreferences.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace palomet::test {

inline conversations::Conversation conversation(const char *id, std::int64_t timestamp,
                                                const char *name = "")
{
    conversations::Conversation c;
    c.set_conversationid(id);
    c.set_name(name);
    c.set_lastmessagetimestamp(timestamp);
    return c;
}

inline client::ListMessagesResponse messagesOf(const char *conversationID,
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
    response.mutable_cursor()->set_lastitemid(ids.size() ? *ids.begin() : "");
    return response;
}

inline std::vector<std::string> conversationIDs(const PMAppModel &model)
{
    std::vector<std::string> ids;
    for (const auto &c : model.conversations())
        ids.push_back(c.conversationid());
    return ids;
}

class SessionTest : public ModelTest
{
protected:
    PMAppModel &makeSessionModel()
    {
        PMAppModel &m = makeModel();
        current = &m;
        QObject::connect(&m, &PMAppModel::sessionFollowUp,
                         [this](const QString &step) { followUps.append(step); });
        QObject::connect(&m, &PMAppModel::eventDispatched, [this](int, quint64) { ++dispatched; });
        return m;
    }

    // A started model on the conversation screen, its client logged in and connected, with two
    // cached conversations ("b" newest, selected, with two messages) and what it asked of other
    // features forgotten. `prepare` scripts the client before it connects.
    std::shared_ptr<FakeClient> startReady(const std::function<void(FakeClient &)> &prepare = {})
    {
        writeCredentials();
        seedCache({conversation("a", 10), conversation("b", 20)},
                  {{QStringLiteral("b"), messagesOf("b", {"b1", "b2"})}});
        auto client = factory->willMake();
        if (prepare)
            prepare(*client);
        PMAppModel &m = makeSessionModel();
        drive(m.start(false));
        EXPECT_EQ(m.screen(), PMAppModel::Screen::Ready);
        EXPECT_EQ(m.connectionStatusText(), QStringLiteral("Connected"));
        followUps.clear();
        log.clear();
        return client;
    }

    // A started model on the pairing screen, without credentials or client.
    PMAppModel &startUnpaired()
    {
        PMAppModel &m = makeSessionModel();
        drive(m.start(true));
        EXPECT_EQ(m.screen(), PMAppModel::Screen::NeedsPairing);
        followUps.clear();
        log.clear();
        return m;
    }

    // Raises `event` from `client` and turns the loop (moving virtual time by `step` up to
    // `limit`) until the model has dispatched it.
    void deliver(FakeClient &client, GMEvent event, Clock::Duration limit = std::chrono::seconds(0),
                 Clock::Duration step = std::chrono::milliseconds(100))
    {
        const int before = dispatched;
        client.raise(std::move(event));
        const Clock::TimePoint end = clock->now() + limit;
        for (;;) {
            settleEvents(2);
            if (dispatched > before)
                return;
            if (clock->now() >= end) {
                // Disk work may still be on its way.
                if (!runUntil([&] { return dispatched > before; }))
                    FAIL() << "the event was not dispatched";
                return;
            }
            clock->advance(step);
        }
    }

    // Ends the model of one case of a table and gives the next case a first launch: no files,
    // no preferences, a new client factory.
    void nextCase()
    {
        TearDown();
        QDir(dir.filePath(QStringLiteral("data"))).removeRecursively();
        QDir(dir.filePath(QStringLiteral("config"))).removeRecursively();
        defaults =
            std::make_shared<Preferences>(dir.filePath(QStringLiteral("config/Palomet.ini")));
        group = std::make_shared<TestSharedGroup>(groupDirectory());
        factory = std::make_shared<FakeClientFactory>(clock);
        followUps.clear();
        dispatched = 0;
        log.clear();
    }

    // Ends the model as a quit would, keeping every file: the next makeSessionModel() starts as
    // the next launch.
    void nextCaseKeepingFiles()
    {
        TearDown();
        followUps.clear();
        dispatched = 0;
        log.clear();
    }

    QString groupCredentials() const
    {
        return groupDirectory() + QStringLiteral("/auth_data.json");
    }
    bool exists(const QString &path) const { return QFileInfo::exists(path); }
    QString cacheDirectory() const { return storageDirectory() + QStringLiteral("/Cache"); }
    bool rememberedSelection() const
    {
        return defaults->contains(QLatin1String(PreferenceKeys::lastSelectedConversationID));
    }
    // A saveAuthData that writes a credentials file, as the real client's does.
    ClientReply savingCredentials()
    {
        ClientReply reply;
        reply.compute = [this](const ClientCall &) {
            writeCredentials("{\"paired\": true}");
            return std::any();
        };
        return reply;
    }

    QStringList followUps;
    int dispatched = 0;
    // The model of makeSessionModel() while it lives.
    QPointer<PMAppModel> current;
};

} // namespace palomet::test
