#include "SecretServiceKeyStore.h"

#include <QCoreApplication>

#include <qt6keychain/keychain.h>

#include <coroutine>
#include <memory>

namespace palomet {

namespace {

struct JobDeleter
{
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};

// Starts the job and resumes once it has finished, also when it finishes inside start(). The
// waiting coroutine resumes from the event loop, never inside the job's signal: the job (and
// whoever emits for it) must not find itself destroyed on the way back out.
QCoro::Task<> run(QKeychain::Job *job)
{
    struct State
    {
        bool finished = false;
        std::coroutine_handle<> waiter;
    };
    struct Awaiter
    {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->finished; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
        void await_resume() const noexcept {}
    };
    auto state = std::make_shared<State>();
    QObject::connect(job, &QKeychain::Job::finished, job, [state] {
        state->finished = true;
        if (auto handle = std::exchange(state->waiter, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    });
    job->start();
    // A named awaiter: GCC 12 destroys a temporary awaiter's members twice.
    Awaiter finished{state};
    co_await finished;
}

std::int32_t statusOf(QKeychain::Error error)
{
    return static_cast<std::int32_t>(error);
}

} // namespace

QCoro::Task<KeyStoreRead> SecretServiceKeyStore::read(QString service, QString account)
{
    std::unique_ptr<QKeychain::ReadPasswordJob, JobDeleter> job(
        new QKeychain::ReadPasswordJob(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(account);
    co_await run(job.get());

    KeyStoreRead result;
    result.status = statusOf(job->error());
    switch (job->error()) {
    case QKeychain::NoError:
        result.outcome = KeyStoreRead::Outcome::found;
        result.data = job->binaryData();
        break;
    case QKeychain::EntryNotFound:
        result.outcome = KeyStoreRead::Outcome::notFound;
        break;
    default:
        result.outcome = KeyStoreRead::Outcome::failed;
        result.errorText = job->errorString();
        break;
    }
    co_return result;
}

QCoro::Task<KeyStoreWrite> SecretServiceKeyStore::write(QString service, QString account,
                                                        QByteArray data)
{
    std::unique_ptr<QKeychain::WritePasswordJob, JobDeleter> job(
        new QKeychain::WritePasswordJob(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(account);
    job->setBinaryData(data);
    co_await run(job.get());

    KeyStoreWrite result;
    result.status = statusOf(job->error());
    result.ok = job->error() == QKeychain::NoError;
    if (!result.ok)
        result.errorText = job->errorString();
    co_return result;
}

} // namespace palomet
