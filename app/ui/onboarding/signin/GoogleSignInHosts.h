#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace palomet::ui {

// The hosts the Google sign-in sheet works with, and its page-load time-out: the accounts host whose account chooser it
// opens and the Messages web host where the sign-in ends. Both are the build's deployment
// settings; one instance per QML engine, so a test can point its window at loopback pages.
class GoogleSignInHosts : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString accountsHost READ accountsHost WRITE setAccountsHost NOTIFY hostsChanged)
    Q_PROPERTY(
        QString messagesWebHost READ messagesWebHost WRITE setMessagesWebHost NOTIFY hostsChanged)
    // How long a sign-in page may take to load before the sheet gives it up (a test shortens it).
    Q_PROPERTY(int loadTimeoutMs MEMBER m_loadTimeoutMs NOTIFY hostsChanged)

public:
    explicit GoogleSignInHosts(QObject *parent = nullptr);

    QString accountsHost() const { return m_accountsHost; }
    void setAccountsHost(const QString &host);
    QString messagesWebHost() const { return m_messagesWebHost; }
    void setMessagesWebHost(const QString &host);

Q_SIGNALS:
    void hostsChanged();

private:
    QString m_accountsHost;
    QString m_messagesWebHost;
    int m_loadTimeoutMs = 60000;
};

} // namespace palomet::ui
