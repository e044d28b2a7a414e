#pragma once

#include "SettingsRules.h"

#include "PMAppModel.h"

#include "NotificationCenter.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <memory>

namespace palomet {
class PMAPNSRegistration;
class PMNotificationDelegate;
class Preferences;
} // namespace palomet

namespace palomet::ui {

// What the settings window binds to: the ten preference switches (written to the preferences at
// once), the notification permission as last read, the push switches through the model's
// configuration-change sequence, the push status row, the phone's RCS footer, the version and
// device identifier, and the window's actions (permission request, registration retry, logout).
// One per settings window; the permission status is the window's own state.
class SettingsForm : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(palomet::PMAppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged)

    Q_PROPERTY(bool notificationsEnabled READ notificationsEnabled WRITE setNotificationsEnabled
                   NOTIFY preferencesChanged)
    Q_PROPERTY(bool notificationsPreview READ notificationsPreview WRITE setNotificationsPreview
                   NOTIFY preferencesChanged)
    Q_PROPERTY(bool notificationsWhenActive READ notificationsWhenActive WRITE
                   setNotificationsWhenActive NOTIFY preferencesChanged)
    Q_PROPERTY(bool notificationsSound READ notificationsSound WRITE setNotificationsSound NOTIFY
                   preferencesChanged)
    Q_PROPERTY(bool showTypingIndicators READ showTypingIndicators WRITE setShowTypingIndicators
                   NOTIFY preferencesChanged)
    Q_PROPERTY(bool sendTypingIndicators READ sendTypingIndicators WRITE setSendTypingIndicators
                   NOTIFY preferencesChanged)
    Q_PROPERTY(bool sendReadReceipts READ sendReadReceipts WRITE setSendReadReceipts NOTIFY
                   preferencesChanged)
    Q_PROPERTY(bool autoLoadImagePreviews READ autoLoadImagePreviews WRITE setAutoLoadImagePreviews
                   NOTIFY preferencesChanged)
    Q_PROPERTY(bool linkPreviewsEnabled READ linkPreviewsEnabled WRITE setLinkPreviewsEnabled NOTIFY
                   preferencesChanged)
    Q_PROPERTY(bool autoLoadLinkPreviews READ autoLoadLinkPreviews WRITE setAutoLoadLinkPreviews
                   NOTIFY preferencesChanged)

    Q_PROPERTY(PermissionStatus systemNotificationStatus READ systemNotificationStatus NOTIFY
                   systemNotificationStatusChanged)

    Q_PROPERTY(bool pushEnabled READ pushEnabled WRITE setPushEnabled NOTIFY pushChanged)
    Q_PROPERTY(bool backgroundSyncEnabled READ backgroundSyncEnabled WRITE setBackgroundSyncEnabled
                   NOTIFY pushChanged)
    Q_PROPERTY(int backgroundSyncIntervalMinutes READ backgroundSyncIntervalMinutes WRITE
                   setBackgroundSyncIntervalMinutes NOTIFY pushChanged)
    Q_PROPERTY(int minimumSyncIntervalMinutes READ minimumSyncIntervalMinutes CONSTANT)
    Q_PROPERTY(int maximumSyncIntervalMinutes READ maximumSyncIntervalMinutes CONSTANT)
    Q_PROPERTY(Status pushStatus READ pushStatus NOTIFY pushChanged)
    Q_PROPERTY(
        QString pushRegistrationStatusText READ pushRegistrationStatusText NOTIFY pushChanged)
    // Only while push is on and nothing was registered yet.
    Q_PROPERTY(bool showsRetryRegistration READ showsRetryRegistration NOTIFY pushChanged)
    // Whether pushes could ever reach this installation: the build has a push relay and the
    // desktop a push service. Without, the push switch is off and cannot be turned on.
    Q_PROPERTY(bool pushAvailable READ pushAvailable NOTIFY pushChanged)
    // Why push cannot work here, in one line: the build or the desktop, else the last failure of
    // the registration for pushes; empty when nothing stands in the way.
    Q_PROPERTY(QString pushUnavailableText READ pushUnavailableText NOTIFY pushChanged)
    // The desktop's push distributors (bus names) and their names for the user, in the same
    // order; the one in use. Empty where the push service has no such choice.
    Q_PROPERTY(QStringList pushDistributors READ pushDistributors NOTIFY pushChanged)
    Q_PROPERTY(QStringList pushDistributorLabels READ pushDistributorLabels NOTIFY pushChanged)
    Q_PROPERTY(QString pushDistributor READ pushDistributor NOTIFY pushChanged)
    Q_PROPERTY(QString pushDistributorLabel READ pushDistributorLabel NOTIFY pushChanged)
    // A list to pick from: several distributors, or the one in use has been away for a few
    // minutes and another is there.
    Q_PROPERTY(bool showsPushDistributorPicker READ showsPushDistributorPicker NOTIFY pushChanged)

    Q_PROPERTY(QString phoneSettingsFooter READ phoneSettingsFooter NOTIFY phoneSettingsChanged)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    // The push relay's identifier of this installation, as stored now; empty hides the row.
    Q_PROPERTY(QString deviceID READ deviceID NOTIFY deviceIDChanged)
    Q_PROPERTY(QUrl websiteURL READ websiteURL CONSTANT)

public:
    // The platform's notification permission (QML needs capitalised keys). Unavailable: no
    // notification service is running, which is no refusal.
    enum class PermissionStatus { NotDetermined, Denied, Authorized, Unavailable };
    Q_ENUM(PermissionStatus)
    enum class Status { Registered, Failed, Registering, Disabled };
    Q_ENUM(Status)

    explicit SettingsForm(QObject *parent = nullptr);
    ~SettingsForm() override;

    PMAppModel *appModel() const { return m_model; }
    void setAppModel(PMAppModel *model);

    bool notificationsEnabled() const;
    void setNotificationsEnabled(bool value);
    bool notificationsPreview() const;
    void setNotificationsPreview(bool value);
    bool notificationsWhenActive() const;
    void setNotificationsWhenActive(bool value);
    bool notificationsSound() const;
    void setNotificationsSound(bool value);
    bool showTypingIndicators() const;
    void setShowTypingIndicators(bool value);
    bool sendTypingIndicators() const;
    void setSendTypingIndicators(bool value);
    bool sendReadReceipts() const;
    void setSendReadReceipts(bool value);
    bool autoLoadImagePreviews() const;
    void setAutoLoadImagePreviews(bool value);
    bool linkPreviewsEnabled() const;
    void setLinkPreviewsEnabled(bool value);
    bool autoLoadLinkPreviews() const;
    void setAutoLoadLinkPreviews(bool value);

    PermissionStatus systemNotificationStatus() const { return m_systemStatus; }

    // The switch as shown: on only where push is available.
    bool pushEnabled() const;
    // Turning push on also retries the registration for pushes; nothing where push is not
    // available.
    void setPushEnabled(bool value);
    bool backgroundSyncEnabled() const;
    void setBackgroundSyncEnabled(bool value);
    int backgroundSyncIntervalMinutes() const;
    void setBackgroundSyncIntervalMinutes(int minutes);
    int minimumSyncIntervalMinutes() const;
    int maximumSyncIntervalMinutes() const;
    Status pushStatus() const;
    QString pushRegistrationStatusText() const;
    bool showsRetryRegistration() const;
    bool pushAvailable() const;
    QString pushUnavailableText() const;
    QStringList pushDistributors() const;
    QStringList pushDistributorLabels() const;
    QString pushDistributor() const;
    QString pushDistributorLabel() const;
    bool showsPushDistributorPicker() const;
    // The user's pick among several distributors: stored, and the registration moves to it.
    Q_INVOKABLE void choosePushDistributor(const QString &name);

    QString phoneSettingsFooter() const;
    QString versionText() const;
    QString deviceID() const;
    QUrl websiteURL() const;

    // Each time the window shows: reads the permission status.
    Q_INVOKABLE void refresh();
    // Reads the notification permission into systemNotificationStatus; changes no preference.
    Q_INVOKABLE void loadSystemPermission();
    // Asks for notification permission when it was never decided, reads the status again, and
    // turns "Enable notifications" off when the desktop denies notifications (not when no
    // notification service runs: the user's choice waits for one).
    Q_INVOKABLE void requestSystemPermission();
    QCoro::Task<void> requestSystemPermissionTask();
    QCoro::Task<void> loadSystemPermissionTask();
    // The registration for pushes again (the relay with the stored token, else from the start).
    Q_INVOKABLE void retryRegistration();
    // Unpairs and removes the session; the window stays open.
    Q_INVOKABLE void logout();
    // Hands the maker's web site to the default browser.
    Q_INVOKABLE void openWebsite();

Q_SIGNALS:
    void appModelChanged();
    void preferencesChanged();
    void systemNotificationStatusChanged();
    void pushChanged();
    void phoneSettingsChanged();
    void deviceIDChanged();

private:
    bool preference(const char *key) const;
    void setPreference(const char *key, bool value);
    void setSystemStatus(NotificationAuthorizationStatus status);
    PMNotificationDelegate *delegate() const;
    PMAPNSRegistration *registration() const;

    QPointer<PMAppModel> m_model;
    std::shared_ptr<Preferences> m_defaults;
    PermissionStatus m_systemStatus = PermissionStatus::NotDetermined;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace palomet::ui
