/*
 * Starts with the hosts built into the deployment settings and lets either be replaced at run
 * time, signalling only real changes.
 */
#include "GoogleSignInHosts.h"

#include <palomet/Deployment.h>

namespace palomet::ui {

namespace {

// The length is passed explicitly because a string_view need not end in a NUL.
QString fromView(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

GoogleSignInHosts::GoogleSignInHosts(QObject *parent)
    : QObject(parent), m_accountsHost(fromView(palomet::deployment::accountsHost)),
      m_messagesWebHost(fromView(palomet::deployment::messagesWebHost))
{}

void GoogleSignInHosts::setAccountsHost(const QString &host)
{
    if (host == m_accountsHost)
        return;
    // Stored before the signal, since listeners read the host again.
    m_accountsHost = host;
    Q_EMIT hostsChanged();
}

void GoogleSignInHosts::setMessagesWebHost(const QString &host)
{
    if (host == m_messagesWebHost)
        return;
    m_messagesWebHost = host;
    Q_EMIT hostsChanged();
}

} // namespace palomet::ui
