#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

class QSettings;

namespace palomet {

// One domain of user preferences: values the user or the application set, kept in an INI file,
// over an in-memory layer of registered defaults that is never written to disk. A key that was
// never set reads its registered value; setting it shadows the registration for good.
//
// The file (mode 0600 in a 0700 directory) is created by the first write, never by reading or
// registering. Several processes may share one file: writes are merged under QSettings' file
// lock, and reload() picks up what another process wrote, also a file of the same size replaced
// within the same clock tick. Lives on the thread that made it.
class Preferences : public QObject
{
    Q_OBJECT
public:
    explicit Preferences(QString filePath, QObject *parent = nullptr);
    ~Preferences() override;

    const QString &filePath() const { return m_filePath; }

    // Adds (or replaces) registered defaults; repeated registration is harmless.
    void registerDefaults(const QVariantMap &defaults);
    QVariant registeredValue(const QString &key) const;

    // The stored value, else the registered one, else an invalid QVariant.
    Q_INVOKABLE QVariant value(const QString &key) const;
    // True when the key is stored (registration does not count).
    Q_INVOKABLE bool contains(const QString &key) const;
    // The value as a Boolean ("true"/"false" as the INI file holds it); false when unset.
    Q_INVOKABLE bool boolValue(const QString &key) const;
    // The value as text; empty when unset.
    Q_INVOKABLE QString stringValue(const QString &key) const;
    // The stored value when it is a date; a text that merely looks like one does not count.
    std::optional<QDateTime> dateValue(const QString &key) const;

    // Stores the value at once (the file is written before this returns).
    Q_INVOKABLE void setValue(const QString &key, const QVariant &value);
    // Removes the stored value; the key reads its registered value again.
    Q_INVOKABLE void remove(const QString &key);
    // Reads the file again, for values another process wrote meanwhile. Blocks (file system, and
    // at most about a second while another process holds the file's lock).
    void reload();

Q_SIGNALS:
    // A key was set or removed through this object.
    void valueChanged(const QString &key);

private:
    // What tells one version of the file from another: a writer replaces the file whole, so a new
    // version is a new inode, whatever its size and time.
    struct FileStamp
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const FileStamp &) const = default;
    };
    static std::optional<FileStamp> stampOf(const QString &path);

    QSettings &settings() const;
    // Reads the file under the writers' lock; `force` makes QSettings read it even where its own
    // check (size and time to the millisecond) takes it for the version it has.
    void read(bool force);
    void write();

    QString m_filePath;
    QVariantMap m_registered;
    mutable std::unique_ptr<QSettings> m_settings;
    // The version QSettings holds, where known for sure (read under the lock).
    std::optional<FileStamp> m_seen;
    // A write failed: QSettings may still hold it, and would take the lock itself to retry.
    bool m_unsaved = false;
};

} // namespace palomet
