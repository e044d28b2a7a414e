#include "Preferences.h"

#include "PlatformLog.h"
#include "PrivateFiles.h"

#include <QFileInfo>
#include <QSettings>

namespace palomet {

Preferences::Preferences(QString filePath, QObject *parent)
    : QObject(parent), m_filePath(std::move(filePath))
{}

Preferences::~Preferences() = default;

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
    settings().setValue(key, value);
    write();
    Q_EMIT valueChanged(key);
}

void Preferences::remove(const QString &key)
{
    if (!contains(key))
        return;
    settings().remove(key);
    write();
    Q_EMIT valueChanged(key);
}

void Preferences::reload()
{
    settings().sync();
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
    if (store.status() != QSettings::NoError)
        qCWarning(lcPlatform) << "Preferences not saved, status" << store.status();
}

} // namespace palomet
