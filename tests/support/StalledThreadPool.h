#pragma once

// Holds every thread of Qt's global pool, as blocking disk work does while the disk stalls: what
// is handed to QtConcurrent::run meanwhile (a file written or removed off the event-loop thread)
// waits until resume(), or until the holder goes.

#include <QFuture>
#include <QList>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace palomet::test {

class StalledThreadPool
{
public:
    StalledThreadPool() : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < m_threads; ++i) {
            m_holders.append(QtConcurrent::run([this]() {
                m_holding.release();
                m_resume.acquire();
            }));
        }
        // Every thread is taken once each holder runs: nothing queued later can start.
        m_holding.acquire(m_threads);
    }
    ~StalledThreadPool() { resume(); }
    StalledThreadPool(const StalledThreadPool &) = delete;
    StalledThreadPool &operator=(const StalledThreadPool &) = delete;

    void resume()
    {
        if (m_resumed)
            return;
        m_resumed = true;
        m_resume.release(m_threads);
        for (QFuture<void> &holder : m_holders)
            holder.waitForFinished();
    }

private:
    const int m_threads;
    QSemaphore m_holding;
    QSemaphore m_resume;
    QList<QFuture<void>> m_holders;
    bool m_resumed = false;
};

} // namespace palomet::test
