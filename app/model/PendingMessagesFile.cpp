#include "PendingMessagesFile.h"

#include "PrivateFiles.h"
#include "async/Spawn.h"
#include "services/AppLog.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace palomet {

namespace {

// The send queue holds texts the user typed; the cap only keeps a foreign file out of memory.
constexpr qint64 maxFileBytes = qint64(64) << 20;

const QString saveFailure = QStringLiteral("Failed to save pending messages: ");

// The empty text when the write went through, else the reason.
QString writeFile(const QString &path, const QByteArray &bytes)
{
    try {
        PrivateFiles::writeAtomically(path, bytes);
        return QString();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
}

} // namespace

PendingMessagesFile::PendingMessagesFile(QString path, std::function<QDateTime()> now)
    : m_path(std::move(path)), m_now(std::move(now))
{
    m_writer.setMaxThreadCount(1);
}

PendingMessagesFile::~PendingMessagesFile()
{
    // A queued text written at the last moment still reaches the disk.
    m_writer.waitForDone();
}

std::vector<QueuedMessage> PendingMessagesFile::load()
{
    m_setAsidePath.clear();
    QString reason;
    try {
        const std::optional<QByteArray> bytes = PrivateFiles::read(m_path, maxFileBytes);
        if (!bytes)
            return {};
        return QueuedMessages::decode(*bytes);
    } catch (const std::exception &error) {
        reason = QString::fromUtf8(error.what());
    }

    // Set aside rather than left for the next save to overwrite: the texts in it are the
    // user's, and a damaged file may still be read by hand.
    const QString stem = m_path + QStringLiteral(".unreadable-") +
                         m_now().toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = stem;
    for (int n = 2; QFileInfo::exists(aside) && n < 100; ++n)
        aside = stem + QLatin1Char('-') + QString::number(n);
    if (QFile::rename(m_path, aside)) {
        m_setAsidePath = aside;
        logError(LogCategory::app, QStringLiteral("Failed to load pending messages: ") + reason +
                                       QStringLiteral(" (set aside as ") +
                                       QFileInfo(aside).fileName() + QLatin1Char(')'));
    } else {
        m_keepUnreadableFile = true;
        logError(LogCategory::app,
                 QStringLiteral("Failed to load pending messages: ") + reason +
                     QStringLiteral(" (the file could not be set aside; it is kept as it is and "
                                    "new messages waiting to send are not saved)"));
    }
    return {};
}

void PendingMessagesFile::save(const std::vector<QueuedMessage> &queue)
{
    if (m_keepUnreadableFile)
        return;
    const QByteArray bytes = QueuedMessages::encode(queue);
    const QString path = m_path;
    QFuture<QString> write = QtConcurrent::run(&m_writer, [this, path, bytes]() {
        QString failure = writeFile(path, bytes);
        m_lastWriteSucceeded = failure.isEmpty();
        return failure;
    });
    // Nobody waits for the write; its failure is logged from the event loop.
    detach(
        [](QFuture<QString> pending) -> QCoro::Task<void> {
            const QString failure = co_await pending;
            if (!failure.isEmpty())
                logError(LogCategory::app, saveFailure + failure);
        }(std::move(write)),
        "pending messages write");
}

QCoro::Task<void> PendingMessagesFile::remove()
{
    const QString path = m_path;
    // On the writer: after every write asked for before, so none of them brings the file back.
    QFuture<QString> removal = QtConcurrent::run(&m_writer, [this, path]() {
        try {
            PrivateFiles::remove(path);
            m_lastWriteSucceeded = true;
            return QString();
        } catch (const std::exception &error) {
            m_lastWriteSucceeded = false;
            return QString::fromUtf8(error.what());
        }
    });
    const QString failure = co_await removal;
    if (!failure.isEmpty())
        throw PrivateFileError(failure.toStdString());
    m_keepUnreadableFile = false;
}

QCoro::Task<bool> PendingMessagesFile::waitForWrites()
{
    // The writer runs its jobs in order: this one ends after every earlier one.
    QFuture<bool> barrier = QtConcurrent::run(&m_writer, [this]() { return m_lastWriteSucceeded; });
    const bool written = co_await barrier;
    co_return written || m_keepUnreadableFile;
}

} // namespace palomet
