/*
 * Decides which browser cookies make up a finished Google sign-in and hands them over once. Cookie
 * reports keep a private list up to date, in the order set; each finished page of the Messages
 * host then filters that list by name and domain. Until every required name is present the page
 * changes nothing, so cookies must be reported before the page that completes them. Both the page
 * test and the cookie test rest on the same host comparison, but in opposite directions.
 */
#include "SignInCookies.h"

#include <QMetaObject>

namespace palomet::ui {

namespace {

// Hosts compare case-insensitively and a fully qualified trailing dot changes nothing.
QString canonicalHost(QString host)
{
    host = host.toLower();
    // Strips every trailing dot, so a host of dots alone becomes empty, which hostBelongsToDomain
    // refuses.
    while (host.endsWith(QLatin1Char('.'))) {
        host.chop(1);
    }
    return host;
}

} // namespace

bool hostBelongsToDomain(const QString &host, const QString &domain)
{
    const QString h = canonicalHost(host);
    const QString d = canonicalHost(domain);
    if (h.isEmpty() || d.isEmpty()) {
        return false;
    }
    // The dot put before the domain keeps the match on a label boundary: "a.example.com" ends in
    // ".example.com", while "badexample.com" does not.
    return h == d || h.endsWith(QLatin1Char('.') + d);
}

bool cookieDomainReachesHost(const QString &cookieDomain, const QString &host)
{
    QString domain = cookieDomain;
    if (domain.startsWith(QLatin1Char('.'))) {
        domain.remove(0, 1);
    }
    domain = canonicalHost(domain);
    // Tested after the dots at both ends are gone, so ".com" and "com." are refused like "com".
    // Without this, such a domain would reach every host below it.
    if (!domain.contains(QLatin1Char('.'))) {
        return false;
    }
    return hostBelongsToDomain(host, domain);
}

const QList<QString> &requiredSignInCookieNames()
{
    static const QList<QString> names{QStringLiteral("SID"),     QStringLiteral("HSID"),
                                      QStringLiteral("SSID"),    QStringLiteral("APISID"),
                                      QStringLiteral("SAPISID"), QStringLiteral("OSID")};
    return names;
}

const QList<QString> &collectedSignInCookieNames()
{
    // Built from the required list, so each required name also passes the name filter in
    // pageFinished; otherwise the check for required names there could never succeed.
    static const QList<QString> names = [] {
        QList<QString> all = requiredSignInCookieNames();
        all << QStringLiteral("__Secure-1PSID") << QStringLiteral("__Secure-1PAPISID")
            << QStringLiteral("__Secure-1PSIDTS");
        return all;
    }();
    return names;
}

SignInCookieCollector::SignInCookieCollector(QString accountsHost, QString messagesWebHost,
                                             QObject *parent)
    : QObject(parent), m_accountsHost(std::move(accountsHost)),
      m_messagesWebHost(std::move(messagesWebHost))
{}

QUrl SignInCookieCollector::accountChooserURL() const
{
    // The continue address goes into the query as it is written, without percent-encoding.
    return QUrl(QStringLiteral("https://%1/AccountChooser?continue=https://%2/web/config")
                    .arg(m_accountsHost, m_messagesWebHost),
                QUrl::TolerantMode);
}

bool SignInCookieCollector::isAllowedPage(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

bool SignInCookieCollector::isMessagesPage(const QUrl &url) const
{
    return isAllowedPage(url) && hostBelongsToDomain(url.host(), m_messagesWebHost);
}

bool SignInCookieCollector::isOwnDomain(const QString &cookieDomain) const
{
    // Here the configured host must lie within the cookie's domain, the reverse of isMessagesPage.
    // For the host "m.example.com" a cookie of ".example.com" counts, but one of "x.m.example.com"
    // does not.
    return cookieDomainReachesHost(cookieDomain, m_messagesWebHost) ||
           cookieDomainReachesHost(cookieDomain, m_accountsHost);
}

void SignInCookieCollector::cookieAdded(const QString &name, const QString &value,
                                        const QString &domain, const QString &path)
{
    // A cookie set again with the same name, domain and path replaces the stored one and counts
    // as the newest.
    cookieRemoved(name, domain, path);
    m_cookies.append({name, value, domain, path});
}

void SignInCookieCollector::cookieRemoved(const QString &name, const QString &domain,
                                          const QString &path)
{
    // The value plays no part in the match. A leading dot does: ".example.com" and "example.com"
    // are separate entries here, though both reach the same hosts.
    m_cookies.removeIf([&](const StoredCookie &c) {
        return c.name == name && c.domain.compare(domain, Qt::CaseInsensitive) == 0 &&
               c.path == path;
    });
}

void SignInCookieCollector::cookieAdded(const QNetworkCookie &cookie)
{
    cookieAdded(QString::fromUtf8(cookie.name()), QString::fromUtf8(cookie.value()),
                cookie.domain(), cookie.path());
}

void SignInCookieCollector::cookieRemoved(const QNetworkCookie &cookie)
{
    cookieRemoved(QString::fromUtf8(cookie.name()), cookie.domain(), cookie.path());
}

void SignInCookieCollector::pageFinished(const QUrl &url)
{
    if (m_didExtract || !isMessagesPage(url)) {
        return;
    }
    // Keyed by name alone, so cookies that differ only in domain or path fall together; walking
    // the list from oldest to newest leaves the newest value.
    QMap<QString, QString> cookies;
    for (const StoredCookie &cookie : std::as_const(m_cookies)) {
        if (collectedSignInCookieNames().contains(cookie.name) && isOwnDomain(cookie.domain)) {
            cookies.insert(cookie.name, cookie.value);
        }
    }
    for (const QString &name : requiredSignInCookieNames()) {
        if (!cookies.contains(name)) {
            return; // a later page of the Messages host tries again
        }
    }
    // Set before the signal is queued, so a second page finishing in between cannot queue another.
    // GoogleSignInSession also reads it right after this call, and so announces didExtract before
    // the cookies arrive. The queued call holds its own copy of the map, and Qt drops it if the
    // collector is destroyed first.
    m_didExtract = true;
    QMetaObject::invokeMethod(
        this, [this, cookies] { Q_EMIT cookiesExtracted(cookies); }, Qt::QueuedConnection);
}

} // namespace palomet::ui
