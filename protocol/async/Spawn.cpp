#include "Spawn.h"

#include "Cancellation.h"
#include "EventLoop.h"

#include <QLoggingCategory>

#include <exception>

namespace palomet {

Q_LOGGING_CATEGORY(lcAsync, "palomet.async", QtInfoMsg)

namespace {

QCoro::Task<> runDetached(QCoro::Task<> task, const char *purpose)
{
    try {
        co_await std::move(task);
    } catch (const CancelledError &) {
        // An ordinary way for a background task to end.
    } catch (const std::exception &error) {
        qCWarning(lcAsync) << "Background task failed purpose=" << purpose
                           << "error=" << error.what();
    } catch (...) {
        qCWarning(lcAsync) << "Background task failed purpose=" << purpose;
    }
}

} // namespace

void detach(QCoro::Task<> task, const char *purpose)
{
    // The returned task is dropped on purpose: QCoro keeps the frame until it finishes.
    runDetached(std::move(task), purpose);
}

void startSoon(std::function<QCoro::Task<>()> starter, const char *purpose)
{
    postToEventLoop([starter = std::move(starter), purpose]() { detach(starter(), purpose); });
}

} // namespace palomet
