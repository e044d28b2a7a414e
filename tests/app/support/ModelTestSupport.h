#pragma once

// The fixture of model tests: a model over temporary directories, a virtual clock, a scripted
// client factory and captured log lines. Tests drive the model's coroutines with the real event
// loop turning and virtual time moving only when they say so.

#include "AppTestSupport.h"
#include "FakeClient.h"
#include "LogCapture.h"

#include "PMAppModel.h"

#include "Preferences.h"
#include "SharedGroupContainer.h"
#include "async/VirtualClock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace palomet::test {

// A shared group container in a temporary directory, or none at all.
class TestSharedGroup final : public SharedGroupContainer
{
public:
    explicit TestSharedGroup(std::optional<QString> directory);
    std::optional<QString> directory() const override { return m_directory; }
    Preferences *suite() override { return m_suite.get(); }

private:
    std::optional<QString> m_directory;
    std::unique_ptr<Preferences> m_suite;
};

class ModelTest : public ::testing::Test
{
protected:
    ModelTest();
    ~ModelTest() override;
    void TearDown() override;

    // The environment a model gets; tests may change it before makeModel().
    PMAppEnvironment environment();
    PMAppModel &makeModel();
    PMAppModel &model() { return *m_model; }

    QString storageDirectory() const { return dir.filePath(QStringLiteral("data/Quorlin")); }
    QString groupDirectory() const { return dir.filePath(QStringLiteral("data/group")); }
    // Puts a credentials file in place (the fake factory never reads it).
    void writeCredentials(const QByteArray &bytes = "{\"fake\": true}");
    bool credentialsExist() const;
    // Writes a cache as an earlier run left it; the phone's inbox holds the same conversations.
    void seedCache(const ConversationList &conversations,
                   const std::map<QString, client::ListMessagesResponse> &messages = {});

    // Runs `task` to its end, moving virtual time on in `step`s while it waits (at most `limit`).
    template <typename T>
    T drive(QCoro::Task<T> task, Clock::Duration limit = std::chrono::minutes(10),
            Clock::Duration step = std::chrono::milliseconds(100))
    {
        auto out = startShared(std::move(task));
        const Clock::TimePoint end = clock->now() + limit;
        QElapsedTimer real;
        real.start();
        for (;;) {
            settleEvents(2);
            if (out->done)
                break;
            // Disk work takes real time; virtual time moves only up to the limit.
            if (clock->now() < end)
                clock->advance(step);
            else if (real.elapsed() > eventWaitLimitMs)
                throw std::runtime_error("task did not finish within its time");
        }
        if (out->error)
            std::rethrow_exception(out->error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*out->value);
    }
    // Moves virtual time and lets what came due run.
    void advance(Clock::Duration duration);
    // Moves virtual time on in `step`s until `condition` holds (at most `limit`), giving each
    // step the real turns of the event loop that disk work needs: one jump would let a bound
    // started mid-way pass before a write it waits for is done.
    bool advanceUntil(const std::function<bool()> &condition, Clock::Duration limit,
                      Clock::Duration step = std::chrono::milliseconds(500));

    QTemporaryDir dir;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<FakeClientFactory> factory = std::make_shared<FakeClientFactory>(clock);
    std::shared_ptr<Preferences> defaults;
    std::shared_ptr<TestSharedGroup> group;
    // The address book the model gets (none when null) and whether the application is in front.
    std::shared_ptr<ContactsProvider> contacts;
    std::shared_ptr<FixedActiveStateProvider> activeState =
        std::make_shared<FixedActiveStateProvider>();
    LogCapture log;
    // Changes the environment of the next makeModel() (a contacts provider, an active state).
    std::function<void(PMAppEnvironment &)> adjustEnvironment;

private:
    std::unique_ptr<PMAppModel> m_model;
};

} // namespace palomet::test
