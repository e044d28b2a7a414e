#include "ExtensionClock.h"

#include <QTimer>

namespace palomet::extension {

namespace {

// The callback may destroy its own Timer: the QTimer goes later, the callback is kept alive for
// the length of its call.
class QtTimer final : public ExtensionClock::Timer
{
public:
    QtTimer(std::chrono::milliseconds delay, std::function<void()> callback) : m_timer(new QTimer)
    {
        m_timer->setSingleShot(true);
        m_timer->setTimerType(Qt::PreciseTimer);
        auto shared = std::make_shared<std::function<void()>>(std::move(callback));
        auto firing = m_firing;
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [shared, firing] {
            // Copies: the connection may be gone when the callback returns.
            const auto keep = shared;
            const auto flag = firing;
            *flag = true;
            (*keep)();
            *flag = false;
        });
        m_timer->start(delay);
    }
    ~QtTimer() override
    {
        m_timer->stop();
        QObject::disconnect(m_timer, nullptr, nullptr, nullptr);
        if (*m_firing)
            m_timer->deleteLater();
        else
            delete m_timer;
    }

private:
    QTimer *m_timer;
    std::shared_ptr<bool> m_firing = std::make_shared<bool>(false);
};

class SystemClock final : public ExtensionClock
{
public:
    QDateTime wallNow() const override { return QDateTime::currentDateTimeUtc(); }
    std::unique_ptr<Timer> start(std::chrono::milliseconds delay,
                                 std::function<void()> callback) override
    {
        return std::make_unique<QtTimer>(delay, std::move(callback));
    }
};

} // namespace

std::shared_ptr<ExtensionClock> ExtensionClock::system()
{
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

} // namespace palomet::extension
