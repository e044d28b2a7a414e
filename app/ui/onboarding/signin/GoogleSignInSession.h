#pragma once

#include "onboarding/SignInCookies.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QQuickWebEngineProfile;

namespace palomet::ui {

// One presentation of the Google sign-in sheet: ties the web view's browser profile to a
// SignInCookieCollector. The profile must be off the record (cookies in memory only, signed out
// at every presentation); start() connects its cookie store before the first page loads and
// gives the address to load; from then on the profile loads nothing over plain http. The web
// view asks isAllowedPage() before every navigation and reports each finished main-frame page
// to pageFinished(). Cookie values never leave this object except through cookiesExtracted.
class GoogleSignInSession : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // A WebEngineProfile.
    Q_PROPERTY(QObject *profile READ profile WRITE setProfile NOTIFY profileChanged)
    Q_PROPERTY(QString accountsHost MEMBER m_accountsHost NOTIFY hostsChanged)
    Q_PROPERTY(QString messagesWebHost MEMBER m_messagesWebHost NOTIFY hostsChanged)
    Q_PROPERTY(bool started READ isStarted NOTIFY startedChanged)
    Q_PROPERTY(bool didExtract READ didExtract NOTIFY didExtractChanged)

public:
    explicit GoogleSignInSession(QObject *parent = nullptr);
    ~GoogleSignInSession() override;

    QObject *profile() const;
    void setProfile(QObject *profile);
    bool isStarted() const { return m_collector != nullptr; }
    bool didExtract() const { return m_collector && m_collector->didExtract(); }

    // Listens to the profile's cookie store and returns the account chooser's address; an
    // invalid address (and nothing started) without an off-the-record profile or hosts. Once
    // per session: later calls return the same address.
    Q_INVOKABLE QUrl start();
    Q_INVOKABLE bool isAllowedPage(const QUrl &url) const;
    Q_INVOKABLE void pageFinished(const QUrl &url);

Q_SIGNALS:
    void profileChanged();
    void hostsChanged();
    void startedChanged();
    void didExtractChanged();
    // Once per session: cookie name to value, 6 to 9 entries.
    void cookiesExtracted(const QVariantMap &cookies);

private:
    QPointer<QQuickWebEngineProfile> m_profile;
    QString m_accountsHost;
    QString m_messagesWebHost;
    std::unique_ptr<SignInCookieCollector> m_collector;
};

} // namespace palomet::ui
