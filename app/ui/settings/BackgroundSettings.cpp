/*
 * Connects two settings switches to the services of the current app model. The keep-running switch
 * has no copy here: it is read from the preferences each time, and their change signal drives its
 * own. The start-at-login switch shows a cached value that refresh() takes from the autostart
 * entry, so each write is followed by a fresh read.
 */
#include "BackgroundSettings.h"

#include "PMAppModel.h"
#include "PalometApp.h"

#include "AutostartEntry.h"
#include "Preferences.h"
#include "services/AppLog.h"

namespace palomet::ui {

BackgroundSettings::BackgroundSettings(QObject *parent) : QObject(parent) {}

BackgroundSettings::~BackgroundSettings() = default;

void BackgroundSettings::setAppModel(PMAppModel *model)
{
    if (model == m_model)
        return;
    // Without this, the previous model's preferences would go on signalling here. On the first
    // call the connection is empty and nothing happens.
    QObject::disconnect(m_preferencesConnection);
    m_model = model;
    m_defaults = model ? model->environment().defaults : nullptr;
    m_autostart = model ? model->environment().autostart : nullptr;
    if (m_defaults) {
        m_preferencesConnection =
            connect(m_defaults.get(), &Preferences::valueChanged, this, [this](const QString &key) {
                if (key == QLatin1String(PalometApp::keepRunningKey))
                    Q_EMIT keepRunningChanged();
            });
    }
    Q_EMIT appModelChanged();
    Q_EMIT keepRunningChanged();
    refresh();
}

// On unless a stored value says otherwise: a missing model or a key never written both give true.
bool BackgroundSettings::keepRunning() const
{
    if (!m_defaults)
        return true;
    const QVariant value = m_defaults->value(QLatin1String(PalometApp::keepRunningKey));
    return !value.isValid() || value.toBool();
}

void BackgroundSettings::setKeepRunning(bool value)
{
    // Compared with the effective value, so switching on while nothing is stored writes nothing.
    if (!m_defaults || value == keepRunning())
        return;
    // No signal from here: keepRunningChanged comes through the valueChanged connection made in
    // setAppModel.
    m_defaults->setValue(QLatin1String(PalometApp::keepRunningKey), value);
}

void BackgroundSettings::setStartAtLogin(bool value)
{
    if (!m_autostart)
        return;
    // Written even when the switch already shows the value: a damaged or foreign entry reads
    // as off, and switching is the one moment it may be replaced.
    try {
        m_autostart->setEnabled(value);
    } catch (const AutostartError &error) {
        logError(LogCategory::app,
                 QStringLiteral("Start at login not changed: ") + QString::fromUtf8(error.what()));
        // The model is held weakly and may be gone, while the shared autostart entry is still held
        // here.
        if (m_model) {
            m_model->showErrorMessage(
                (value ? QStringLiteral("Palomet could not be set to start at login: ")
                       : QStringLiteral("Palomet could not be kept from starting at login: ")) +
                QString::fromUtf8(error.what()));
        }
    }
    // Runs after a failure too, so the switch follows what the entry reads as and not what was
    // asked for.
    refresh();
}

void BackgroundSettings::refresh()
{
    setStartAtLoginShown(m_autostart && m_autostart->isEnabled());
}

void BackgroundSettings::setStartAtLoginShown(bool value)
{
    if (value == m_startAtLogin)
        return;
    m_startAtLogin = value;
    Q_EMIT startAtLoginChanged();
}

} // namespace palomet::ui
