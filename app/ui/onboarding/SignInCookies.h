#pragma once

#include <QList>
#include <QMap>
#include <QNetworkCookie>
#include <QObject>
#include <QString>
#include <QUrl>

// What the Google sign-in sheet takes from the browser: which pages it may show, on which page the
// sign-in counts as done, and which cookies it hands to the account pairing.
namespace palomet::ui {

// Whether a host belongs to a domain: the domain itself or one of its subdomains, compared
// label by label ("messages.example.com.evil.tld" does not belong to "messages.example.com").
bool hostBelongsToDomain(const QString &host, const QString &domain);

// Whether a cookie's domain (as a browser stores it, with or without a leading dot) lets the
// cookie reach the host: the host equals the domain or is one of its subdomains. A domain of a
// single label (a top-level domain) reaches nothing.
bool cookieDomainReachesHost(const QString &cookieDomain, const QString &host);

// The six cookies without which the account pairing cannot work, and the nine it keeps.
const QList<QString> &requiredSignInCookieNames();
const QList<QString> &collectedSignInCookieNames();

// Collects the sign-in cookies as the browser reports them and hands them over once.
//
// The browser profile reports each cookie as a page sets it and each removal; the collector keeps
// its own copy of the store, in the order the cookies were set. When a page of the Messages web
// host has finished loading over https, the collector builds the name-to-value map of the
// collected names (a later cookie of the same name wins) from cookies whose domain belongs to the
// Messages web host's or the accounts host's domain; when all six required names are there it
// reports the map once (queued to the event loop) and never again. Values are secrets: nothing
// here logs them.
class SignInCookieCollector : public QObject
{
    Q_OBJECT

public:
    SignInCookieCollector(QString accountsHost, QString messagesWebHost, QObject *parent = nullptr);

    // The account chooser that continues to the Messages web configuration page.
    QUrl accountChooserURL() const;

    // Whether the sheet may load a page: https only.
    static bool isAllowedPage(const QUrl &url);

    // Whether a finished page is the Messages web host (https, domain suffix test).
    bool isMessagesPage(const QUrl &url) const;

    bool didExtract() const { return m_didExtract; }

public Q_SLOTS:
    void cookieAdded(const QString &name, const QString &value, const QString &domain,
                     const QString &path);
    void cookieRemoved(const QString &name, const QString &domain, const QString &path);
    // The same, as the browser profile's cookie store reports them.
    void cookieAdded(const QNetworkCookie &cookie);
    void cookieRemoved(const QNetworkCookie &cookie);
    // A main-frame navigation has finished on this address.
    void pageFinished(const QUrl &url);

Q_SIGNALS:
    // Emitted at most once per collector, with 6 to 9 entries.
    void cookiesExtracted(const QMap<QString, QString> &cookies);

private:
    struct StoredCookie
    {
        QString name;
        QString value;
        QString domain;
        QString path;
    };

    bool isOwnDomain(const QString &cookieDomain) const;

    QString m_accountsHost;
    QString m_messagesWebHost;
    QList<StoredCookie> m_cookies;
    bool m_didExtract = false;
};

} // namespace palomet::ui
