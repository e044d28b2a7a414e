#include "ModelTestSupport.h"

#include "PrivateFiles.h"
#include "services/PMCacheStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

namespace palomet::test {

TestSharedGroup::TestSharedGroup(std::optional<QString> directory)
    : m_directory(std::move(directory))
{
    if (m_directory)
        m_suite = std::make_unique<Preferences>(*m_directory + QStringLiteral("/settings.ini"));
}

ModelTest::ModelTest()
{
    defaults = std::make_shared<Preferences>(dir.filePath(QStringLiteral("config/Palomet.ini")));
    group = std::make_shared<TestSharedGroup>(groupDirectory());
}

ModelTest::~ModelTest() = default;

void ModelTest::TearDown()
{
    // A cache write still on the disk thread keeps its store until it returns to the event loop.
    std::weak_ptr<PMCacheStore> cache = m_model ? m_model->cache() : nullptr;
    m_model.reset();
    // Every task still sleeping or waiting comes to its end, so no coroutine outlives the test.
    for (int i = 0; i < 4; ++i) {
        clock->advance(std::chrono::hours(24));
        settleEvents(5);
    }
    // On a loaded machine a write can take longer than the turns above: wait for it (bounded),
    // or its suspended coroutine is reported as a leak when the process ends.
    QElapsedTimer waited;
    waited.start();
    while (!cache.expired() && waited.elapsed() < 20000) {
        clock->advance(std::chrono::hours(24));
        settleEvents(20);
    }
}

PMAppEnvironment ModelTest::environment()
{
    PMAppEnvironment env;
    env.clock = clock;
    env.storageDirectory = storageDirectory();
    env.defaults = defaults;
    env.sharedGroup = group;
    env.clientFactory = factory;
    if (contacts)
        env.contacts = contacts;
    env.activeState = activeState;
    if (adjustEnvironment)
        adjustEnvironment(env);
    return env;
}

PMAppModel &ModelTest::makeModel()
{
    m_model = std::make_unique<PMAppModel>(environment());
    return *m_model;
}

void ModelTest::writeCredentials(const QByteArray &bytes)
{
    PrivateFiles::writeAtomically(storageDirectory() + QStringLiteral("/auth_data.json"), bytes);
}

bool ModelTest::credentialsExist() const
{
    return QFileInfo::exists(storageDirectory() + QStringLiteral("/auth_data.json"));
}

void ModelTest::seedCache(const ConversationList &conversations,
                          const std::map<QString, client::ListMessagesResponse> &messages)
{
    factory->phoneConversations = conversations;
    auto cache = PMCacheStore::create(storageDirectory() + QStringLiteral("/Cache"), clock);
    cache->saveConversations(conversations);
    for (const auto &[id, response] : messages)
        cache->saveMessages(id, response);
    await(cache->flush());
}

void ModelTest::advance(Clock::Duration duration)
{
    clock->advance(duration);
    settleEvents(5);
}

bool ModelTest::advanceUntil(const std::function<bool()> &condition, Clock::Duration limit,
                             Clock::Duration step)
{
    const Clock::TimePoint end = clock->now() + limit;
    while (!condition() && clock->now() < end) {
        advance(step);
        runUntil(condition, 20);
    }
    return condition();
}

} // namespace palomet::test
