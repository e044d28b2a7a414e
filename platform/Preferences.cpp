#include "Preferences.h"

#include "PlatformLog.h"
#include "PrivateFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>

namespace palomet {

namespace {

// How long a read waits for another process's write (one file replaced) to end.
constexpr int kLockWaitMs = 1000;
constexpr qint64 kNsPerMs = 1'000'000;

qint64 floorDiv(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return (value % divisor < 0) ? quotient - 1 : quotient;
}

qint64 nanoseconds(const struct timespec &time)
{
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Moves the modification time of the file at `path` (not of a link's target) to `ms`
// milliseconds since 1970; its content stays as it is.
void setModifiedMs(const QString &path, qint64 ms)
{
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(floorDiv(ms, 1000));
    times[1].tv_nsec = long((ms - floorDiv(ms, 1000) * 1000) * kNsPerMs);
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) !=
        0) {
        qCWarning(lcPlatform) << "Preferences file time not set:" << qt_error_string(errno);
    }
}

} // namespace

Preferences::Preferences(QString filePath, QObject *parent)
    : QObject(parent), m_filePath(std::move(filePath))
{}

Preferences::~Preferences() = default;

std::optional<Preferences::FileStamp> Preferences::stampOf(const QString &path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileStamp{quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
                     nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

QSettings &Preferences::settings() const
{
    // QSettings reads its file lazily; making it here touches nothing on disk.
    if (!m_settings)
        m_settings = std::make_unique<QSettings>(m_filePath, QSettings::IniFormat);
    return *m_settings;
}

void Preferences::registerDefaults(const QVariantMap &defaults)
{
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        m_registered.insert(it.key(), it.value());
}

QVariant Preferences::registeredValue(const QString &key) const
{
    return m_registered.value(key);
}

QVariant Preferences::value(const QString &key) const
{
    QSettings &store = settings();
    if (store.contains(key))
        return store.value(key);
    return m_registered.value(key);
}

bool Preferences::contains(const QString &key) const
{
    return settings().contains(key);
}

bool Preferences::boolValue(const QString &key) const
{
    return value(key).toBool();
}

QString Preferences::stringValue(const QString &key) const
{
    return value(key).toString();
}

std::optional<QDateTime> Preferences::dateValue(const QString &key) const
{
    if (!contains(key))
        return std::nullopt;
    const QVariant stored = settings().value(key);
    if (stored.typeId() != QMetaType::QDateTime)
        return std::nullopt;
    const QDateTime date = stored.toDateTime();
    if (!date.isValid())
        return std::nullopt;
    return date;
}

void Preferences::setValue(const QString &key, const QVariant &value)
{
    // The value joins the file as it is now, not as this process last saw it.
    read(true);
    settings().setValue(key, value);
    write();
    Q_EMIT valueChanged(key);
}

void Preferences::remove(const QString &key)
{
    read(true);
    if (!contains(key))
        return;
    settings().remove(key);
    write();
    Q_EMIT valueChanged(key);
}

void Preferences::reload()
{
    read(false);
}

void Preferences::read(bool force)
{
    // QSettings reads a changed file without its lock and notes the file's size and time to the
    // millisecond: a writer that replaces the file in between leaves it with the old values under
    // the new file's stamp, and a file of the same size replaced within the same clock tick
    // looks unchanged to it. It then keeps the old values, and a later write of this process
    // puts them back over the other process's. Under the writers' lock nothing is replaced while
    // QSettings reads, and a new version that it would take for the old one gets its time moved
    // (to the past: a later write's time always differs) so that QSettings reads it.
    QLockFile lock(QFileInfo(m_filePath).absoluteFilePath() + QStringLiteral(".lock"));
    if (m_unsaved || !lock.tryLock(kLockWaitMs)) {
        // Without the lock (no folder yet, a writer that hangs) only QSettings' own check is
        // left. After a failed write QSettings takes the lock itself to retry, so it is not held.
        settings().sync();
        m_seen.reset();
        return;
    }
    const bool fresh = !m_settings;
    // Made now, QSettings reads the file now, under the lock.
    QSettings &store = settings();
    if (const std::optional<FileStamp> now = stampOf(m_filePath)) {
        const qint64 ms = floorDiv(now->modifiedNs, kNsPerMs);
        if (!fresh && !m_seen) {
            // What QSettings noted is not known: one of two times differs from it.
            setModifiedMs(m_filePath, ms - 1);
            store.sync();
            setModifiedMs(m_filePath, ms - 2);
        } else if (force || (m_seen && *now != *m_seen && now->size == m_seen->size &&
                             floorDiv(m_seen->modifiedNs, kNsPerMs) == ms)) {
            // QSettings noted this file (made now) or `m_seen`: a time other than that one.
            const bool sameSize = m_seen && m_seen->size == now->size;
            const bool notedBefore = sameSize && floorDiv(m_seen->modifiedNs, kNsPerMs) == ms - 1;
            setModifiedMs(m_filePath, notedBefore ? ms - 2 : ms - 1);
        }
    }
    store.sync();
    m_seen = stampOf(m_filePath);
}

void Preferences::write()
{
    // QSettings keeps the mode of the file it replaces, so a file that starts out private stays
    // private; the push configuration and device token in it are nobody else's business.
    try {
        const QFileInfo info(m_filePath);
        PrivateFiles::makeDirectory(info.absolutePath());
        if (!info.exists())
            PrivateFiles::writeAtomically(m_filePath, QByteArray());
    } catch (const PrivateFileError &error) {
        qCWarning(lcPlatform) << "Preferences file not writable:" << error.what();
    }
    QSettings &store = settings();
    store.sync();
    // What QSettings noted of the file it wrote is not known here (another process may have
    // replaced it since): the next read makes sure.
    m_seen.reset();
    m_unsaved = store.status() != QSettings::NoError;
    if (m_unsaved)
        qCWarning(lcPlatform) << "Preferences not saved, status" << store.status();
}

} // namespace palomet
