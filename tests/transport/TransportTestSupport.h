#pragma once

#include "AuthData.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimeZone>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>

// Readable values in test failure messages.
inline void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << '"' << bytes.toStdString() << '"';
}
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace palomet::test {

namespace detail {

template <typename T> struct TaskOutcome
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QPointer<QEventLoop> loop;
};

template <> struct TaskOutcome<void>
{
    std::exception_ptr error;
    bool done = false;
    QPointer<QEventLoop> loop;
};

// Holds its state through the shared pointer, so a task that outlives the wait (it timed out)
// never writes into a dead stack frame.
template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop) {
        outcome->loop->quit();
    }
}

} // namespace detail

// Runs the Qt event loop until the task finishes; returns its value or rethrows its error.
// Throws std::runtime_error when the task has not finished after `timeoutMs`.
template <typename T> T runTask(QCoro::Task<T> task, int timeoutMs = 10000)
{
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    QEventLoop loop;
    outcome->loop = &loop;
    auto driver = detail::drive(std::move(task), outcome);
    if (!outcome->done) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!outcome->done) {
        throw std::runtime_error("the task did not finish in time");
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*outcome->value);
    }
}

// Runs `task` and returns the exception it ends with, of type E; fails the calling test (via
// the returned empty optional) when it ends otherwise.
template <typename E, typename T>
std::optional<E> runTaskExpecting(QCoro::Task<T> task, int timeoutMs = 10000)
{
    try {
        runTask(std::move(task), timeoutMs);
    } catch (const E &error) {
        return error;
    } catch (...) {
        return std::nullopt;
    }
    return std::nullopt;
}

// Credentials with fixed keys, so that files and headers are predictable.
inline AuthData fixedAuthData()
{
    return AuthData(AESCTRHelper(QByteArray(32, '\x11'), QByteArray(32, '\x22')),
                    JWK(QStringLiteral("EC"), QStringLiteral("P-256"), QByteArray(32, '\x33'),
                        QByteArray(32, '\x44'), QByteArray(32, '\x55')),
                    std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                    QUuid(QStringLiteral("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}")), std::nullopt,
                    std::nullopt, {}, std::nullopt, std::nullopt);
}

inline std::shared_ptr<AuthData> sharedFixedAuthData()
{
    return std::make_shared<AuthData>(fixedAuthData());
}

} // namespace palomet::test
