/*
 * Drives a SignInCookieCollector with made-up cookies and page addresses and checks when it
 * reports and what. Cookies go in through cookieAdded and cookieRemoved, a finished page of the
 * Messages host makes the collector look at them, and cookiesExtracted carries the map out. That
 * signal is queued, so a test must run the event loop before it reads the ReportSpy. A collector
 * reports once, so each test builds its own.
 */
#include "onboarding/SignInCookies.h"

#include "UiTestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace palomet::ui;

namespace {

// Both hosts lie under example.com, so a cookie for .example.com reaches either of them.
const QString accounts = "accounts.example.com";
const QString messages = "messages.example.com";

// The values differ by name, as SAPISID gets "sapisid-value", so a test can tell which cookie came
// back.
void addRequired(SignInCookieCollector &collector, const QString &domain = ".example.com")
{
    for (const QString &name : requiredSignInCookieNames()) {
        collector.cookieAdded(name, name.toLower() + "-value", domain, "/");
    }
}

// Records every report of a collector.
struct ReportSpy
{
    explicit ReportSpy(SignInCookieCollector &collector)
    {
        // The lambda keeps the address of this spy, so the spy must stay alive and in place while
        // the collector can still emit.
        QObject::connect(
            &collector, &SignInCookieCollector::cookiesExtracted,
            [this](const QMap<QString, QString> &cookies) { reports.append(cookies); });
    }
    qsizetype count() const { return reports.size(); }
    QList<QMap<QString, QString>> reports;
};

// Runs the event loop to deliver the queued signal. With no report or more than one it returns an
// empty map, so the caller's checks of the values fail.
QMap<QString, QString> reported(ReportSpy &spy)
{
    QCoreApplication::processEvents();
    if (spy.count() != 1) {
        return {};
    }
    return spy.reports.constFirst();
}

} // namespace

// A host matches when it is the Messages host or ends with it after a dot, whatever the case and
// with a final dot allowed. evilmessages.example.com has the same ending but no dot before it, and
// the last address has no scheme, so QUrl reads it as a path and finds no host.
TEST(SignInHosts, DomainSuffixNotSubstring)
{
    const struct
    {
        QString url;
        bool messagesPage;
    } cases[] = {
        {"https://messages.example.com/web/config", true},
        {"https://MESSAGES.example.com./web/config", true},
        {"https://eu.messages.example.com/", true},
        {"https://messages.example.com.evil.tld/web/config", false},
        {"https://evilmessages.example.com/", false},
        {"https://example.com/", false},
        {"https://accounts.example.com/AccountChooser", false},
        {"http://messages.example.com/web/config", false}, // https only
        {"https://evil.tld/?next=messages.example.com", false},
        {"messages.example.com", false},
    };
    SignInCookieCollector collector(accounts, messages);
    for (const auto &c : cases) {
        EXPECT_EQ(collector.isMessagesPage(QUrl(c.url)), c.messagesPage) << c.url.toStdString();
    }
    EXPECT_TRUE(SignInCookieCollector::isAllowedPage(QUrl("https://accounts.example.com/x")));
    EXPECT_FALSE(SignInCookieCollector::isAllowedPage(QUrl("http://accounts.example.com/x")));
    EXPECT_FALSE(SignInCookieCollector::isAllowedPage(QUrl("javascript:alert(1)")));
    EXPECT_FALSE(SignInCookieCollector::isAllowedPage(QUrl("file:///etc/passwd")));

    // A leading dot lets a domain cover the hosts below it. ".com" is also an ending of the host,
    // yet it must be refused, so a plain suffix test is not enough.
    EXPECT_TRUE(cookieDomainReachesHost(".example.com", messages));
    EXPECT_TRUE(cookieDomainReachesHost("messages.example.com", messages));
    EXPECT_FALSE(cookieDomainReachesHost("other.example.com", messages));
    EXPECT_FALSE(cookieDomainReachesHost(".example.com.evil.tld", messages));
    EXPECT_FALSE(cookieDomainReachesHost(".com", messages));
    EXPECT_FALSE(cookieDomainReachesHost("", messages));
}

// The page to continue to is one that isMessagesPage accepts, so arriving there lets the collector
// read the cookies.
TEST(SignInHosts, AccountChooserContinuesToTheConfigPage)
{
    SignInCookieCollector collector(accounts, messages);
    EXPECT_EQ(collector.accountChooserURL().toString(),
              "https://accounts.example.com/AccountChooser"
              "?continue=https://messages.example.com/web/config");
}

TEST(SignInCookies, ReportsTheRequiredSixOnceOnTheMessagesHost)
{
    SignInCookieCollector collector(accounts, messages);
    ReportSpy spy(collector);
    addRequired(collector);
    collector.cookieAdded("NID", "not-kept", ".example.com", "/");

    // Pages of the accounts host never read the cookies.
    collector.pageFinished(QUrl("https://accounts.example.com/signin"));
    // Without this a wrongly queued report would still be waiting, and the count of 0 would prove
    // nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);

    collector.pageFinished(QUrl("https://messages.example.com/web/config"));
    // Set within pageFinished, before the signal has been delivered.
    EXPECT_TRUE(collector.didExtract());
    EXPECT_EQ(spy.count(), 0); // queued, not emitted inside the navigation callback
    const auto cookies = reported(spy);
    EXPECT_EQ(cookies.size(), 6);
    EXPECT_EQ(cookies.value("SAPISID"), "sapisid-value");
    EXPECT_FALSE(cookies.contains("NID"));

    // Reported once: later pages and cookies change nothing.
    collector.cookieAdded("SID", "newer", ".example.com", "/");
    collector.pageFinished(QUrl("https://messages.example.com/web/config"));
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 1);
}

// The six required names and three optional ones make nine; __Secure-3PSID has a matching domain
// but is not among the names kept.
TEST(SignInCookies, KeepsNineAndTheLastOfEachName)
{
    SignInCookieCollector collector(accounts, messages);
    ReportSpy spy(collector);
    addRequired(collector);
    collector.cookieAdded("__Secure-1PSID", "a", ".example.com", "/");
    collector.cookieAdded("__Secure-1PAPISID", "b", ".example.com", "/");
    collector.cookieAdded("__Secure-1PSIDTS", "c", ".example.com", "/");
    collector.cookieAdded("__Secure-3PSID", "not-kept", ".example.com", "/");
    // Two cookies named SID for two domains of our own: the later one wins.
    collector.cookieAdded("SID", "accounts-sid", "accounts.example.com", "/");
    collector.pageFinished(QUrl("https://messages.example.com/web/config"));
    const auto cookies = reported(spy);
    EXPECT_EQ(cookies.size(), 9);
    EXPECT_EQ(cookies.value("SID"), "accounts-sid");
    EXPECT_EQ(cookies.value("__Secure-1PSIDTS"), "c");
}

TEST(SignInCookies, WaitsWhileARequiredCookieIsMissing)
{
    SignInCookieCollector collector(accounts, messages);
    ReportSpy spy(collector);
    for (const QString &name : requiredSignInCookieNames()) {
        if (name != "OSID") {
            collector.cookieAdded(name, "v", ".example.com", "/");
        }
    }
    // Five required and three optional cookies make eight, more than the six needed, so it is the
    // names that count and not the number.
    collector.cookieAdded("__Secure-1PSID", "a", ".example.com", "/");
    collector.cookieAdded("__Secure-1PAPISID", "b", ".example.com", "/");
    collector.cookieAdded("__Secure-1PSIDTS", "c", ".example.com", "/");
    collector.pageFinished(QUrl("https://messages.example.com/web/config"));
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);
    // A failed attempt leaves the collector open, so a later page can still report.
    EXPECT_FALSE(collector.didExtract());

    // The next finished page of the Messages host tries again.
    collector.cookieAdded("OSID", "osid", "messages.example.com", "/");
    collector.pageFinished(QUrl("https://messages.example.com/web/config?x=1"));
    EXPECT_EQ(reported(spy).value("OSID"), "osid");
}

TEST(SignInCookies, IgnoresForeignDomainsAndRemovedCookies)
{
    SignInCookieCollector collector(accounts, messages);
    ReportSpy spy(collector);
    // A foreign page setting every name does not make a sign-in.
    addRequired(collector, ".evil.tld");
    addRequired(collector, ".example.com.evil.tld");
    collector.pageFinished(QUrl("https://messages.example.com/web/config"));
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);

    addRequired(collector);
    // A foreign SID set later must not replace ours.
    collector.cookieAdded("SID", "foreign", ".evil.tld", "/");
    // A removed cookie is gone from the store.
    collector.cookieAdded("HSID", "stale", "accounts.example.com", "/");
    // Cookies are told apart by name, domain and path, so this removes only the stale one and the
    // HSID set for .example.com counts again.
    collector.cookieRemoved("HSID", "accounts.example.com", "/");
    collector.pageFinished(QUrl("https://messages.example.com/web/config"));
    const auto cookies = reported(spy);
    EXPECT_EQ(cookies.value("SID"), "sid-value");
    EXPECT_EQ(cookies.value("HSID"), "hsid-value");
}

TEST(SignInCookies, RemovingARequiredCookieDelaysTheReport)
{
    SignInCookieCollector collector(accounts, messages);
    ReportSpy spy(collector);
    addRequired(collector);
    collector.cookieRemoved("SSID", ".example.com", "/");
    // The root page of the host triggers the check as well as /web/config does.
    collector.pageFinished(QUrl("https://messages.example.com/"));
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);
    // Setting it again with the same name, domain and path counts once, with the new value.
    collector.cookieAdded("SSID", "first", ".example.com", "/");
    collector.cookieAdded("SSID", "second", ".example.com", "/");
    collector.pageFinished(QUrl("https://messages.example.com/"));
    EXPECT_EQ(reported(spy).value("SSID"), "second");
}

TEST(SignInCookies, TakesTheBrowsersCookieObjects)
{
    SignInCookieCollector collector(accounts, messages);
    ReportSpy spy(collector);
    for (const QString &name : requiredSignInCookieNames()) {
        QNetworkCookie cookie(name.toUtf8(), "v-" + name.toUtf8());
        cookie.setDomain(".example.com");
        cookie.setPath("/");
        collector.cookieAdded(cookie);
    }
    // The value differs from the stored "v-OSID", yet the removal must work: name, domain and path
    // alone pick the cookie.
    QNetworkCookie gone("OSID", "x");
    gone.setDomain(".example.com");
    gone.setPath("/");
    collector.cookieRemoved(gone);
    collector.pageFinished(QUrl("https://messages.example.com/web/config"));
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);
    collector.cookieAdded(QNetworkCookie("OSID", "fresh")); // no domain: cannot be placed
    collector.pageFinished(QUrl("https://messages.example.com/web/config"));
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);
    // This cookie still has its domain and path, which the one just tried lacked.
    gone.setValue("fresh");
    collector.cookieAdded(gone);
    collector.pageFinished(QUrl("https://messages.example.com/web/config"));
    // SID was added once at the start, so its value shows that the two failed attempts kept the
    // other cookies.
    EXPECT_EQ(reported(spy).value("SID"), "v-SID");
}
