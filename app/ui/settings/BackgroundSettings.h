#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace palomet {
class AutostartEntry;
class PMAppModel;
class Preferences;
} // namespace palomet

namespace palomet::ui {

// The two switches of the notifications section about the application's life outside its
// window: "Keep running when the window is closed" (a preference, on unless switched off) and
// "Start Palomet at login" (the autostart entry itself, so that a change made with another tool
// shows here). Both are stored the moment they change.
class BackgroundSettings : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(palomet::PMAppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged)
    Q_PROPERTY(bool keepRunning READ keepRunning WRITE setKeepRunning NOTIFY keepRunningChanged)
    Q_PROPERTY(bool startAtLogin READ startAtLogin WRITE setStartAtLogin NOTIFY startAtLoginChanged)
    // Whether this program can start at login at all (the playground and tests may offer none).
    Q_PROPERTY(bool startAtLoginAvailable READ startAtLoginAvailable NOTIFY appModelChanged)

public:
    explicit BackgroundSettings(QObject *parent = nullptr);
    ~BackgroundSettings() override;

    PMAppModel *appModel() const { return m_model; }
    void setAppModel(PMAppModel *model);

    bool keepRunning() const;
    void setKeepRunning(bool value);
    bool startAtLogin() const { return m_startAtLogin; }
    // Writes or removes the autostart entry; a failure is shown as the model's error and the
    // switch shows what is on disk.
    void setStartAtLogin(bool value);
    bool startAtLoginAvailable() const { return bool(m_autostart); }

    // Each time the window shows: reads the autostart entry again.
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void appModelChanged();
    void keepRunningChanged();
    void startAtLoginChanged();

private:
    void setStartAtLoginShown(bool value);

    QPointer<PMAppModel> m_model;
    std::shared_ptr<Preferences> m_defaults;
    std::shared_ptr<AutostartEntry> m_autostart;
    QMetaObject::Connection m_preferencesConnection;
    bool m_startAtLogin = false;
};

} // namespace palomet::ui
