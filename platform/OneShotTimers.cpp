/*
 * Runs each callback from its own single-shot QTimer, held in a map by id until it fires or is
 * cancelled. Destroying the object deletes the pending timers, so no callback can reach it
 * afterwards.
 */
#include "OneShotTimers.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <map>

namespace palomet {

namespace {

class QtOneShotTimers final : public OneShotTimers
{
public:
    ~QtOneShotTimers() override
    {
        for (auto &[id, timer] : m_timers)
            delete timer.data();
    }

    Id start(std::chrono::milliseconds delay, std::function<void()> callback) override
    {
        // Incremented before use, so the first id is 1 and 0 stays free.
        const Id id = ++m_nextId;
        auto *timer = new QTimer;
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer,
                         [this, id, timer, callback = std::move(callback)] {
                             m_timers.erase(id);
                             // The timer is still emitting and owns this running lambda, so
                             // deletion waits for the event loop.
                             timer->deleteLater();
                             // Comes last, with the entry already gone: the callback may start
                             // timers or cancel its own id harmlessly.
                             callback();
                         });
        m_timers.emplace(id, timer);
        timer->start(delay);
        return id;
    }

    void cancel(Id id) override
    {
        const auto found = m_timers.find(id);
        if (found == m_timers.end())
            return;
        delete found->second.data();
        m_timers.erase(found);
    }

private:
    Id m_nextId = 0;
    std::map<Id, QPointer<QTimer>> m_timers;
};

} // namespace

std::shared_ptr<OneShotTimers> OneShotTimers::qt()
{
    return std::make_shared<QtOneShotTimers>();
}

} // namespace palomet
