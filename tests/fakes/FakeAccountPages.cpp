/*
 * Plays a web sign-in for three host names from one loopback TLS server. handle() picks the page
 * by Host header and path: the account chooser leads to the sign-in page, which sets the account
 * cookies, then over /CheckCookie to the messages page, which adds OSID. The final target travels
 * from page to page in the "continue" parameter, and m_flow selects where a run departs from this
 * path. A browser reaches the server by starting with chromiumFlags(), which needs the server's
 * port.
 */
#include "FakeAccountPages.h"

#include "TestCertificate.h"

#include <QUrl>
#include <QUrlQuery>

namespace palomet::fakes {

namespace {

// The domain the account cookies are set for: the accounts host without its first label.
QString parentDomain(const QString &host)
{
    // "accounts.example.com" gives "example.com"; a name without a dot, such as "localhost", is
    // returned whole.
    const qsizetype dot = host.indexOf(QLatin1Char('.'));
    return dot < 0 ? host : host.mid(dot + 1);
}

QByteArray cookieHeader(const QByteArray &name, const QByteArray &value, const QString &domain)
{
    // Browsers accept SameSite=None only together with Secure, so the two belong together.
    QByteArray header = name + '=' + value + "; Path=/; Secure; SameSite=None";
    // With no Domain attribute the cookie belongs to the exact host that set it. OSID is sent that
    // way.
    if (!domain.isEmpty())
        header += "; Domain=" + domain.toUtf8();
    return header;
}

} // namespace

// The parameters have been moved from by the time the certificate is made, so it reads the
// members. This needs the three host members to be declared ahead of m_server, because
// initialization follows the order of declaration.
FakeAccountPages::FakeAccountPages(QString accountsHost, QString messagesWebHost,
                                   QString foreignHost, QObject *parent)
    : QObject(parent), m_accountsHost(std::move(accountsHost)),
      m_messagesWebHost(std::move(messagesWebHost)), m_foreignHost(std::move(foreignHost)),
      m_server(std::make_unique<test::LoopbackHttpServer>(
          test::selfSignedServerConfiguration({m_accountsHost, m_messagesWebHost, m_foreignHost})))
{
    // The values are predictable, so a test can tell which cookie it received: SID becomes
    // "fake-sid-value".
    for (const char *name : {"SID", "HSID", "SSID", "APISID", "SAPISID", "__Secure-1PSID",
                             "__Secure-1PAPISID", "__Secure-1PSIDTS", "OSID"}) {
        const QByteArray n(name);
        m_values.insert(n, "fake-" + n.toLower() + "-value");
    }
    m_server->setHandler([this](test::HttpExchange *exchange) { handle(exchange); });
}

FakeAccountPages::~FakeAccountPages() = default;

bool FakeAccountPages::isListening() const
{
    return m_server->isListening();
}

quint16 FakeAccountPages::port() const
{
    return m_server->port();
}

// The page links carry no port, so the resolver rules have to send each host name to the loopback
// address and the server's actual port. The rule list contains spaces and is therefore quoted.
// Certificate errors are ignored because the certificate is self-signed.
QByteArray FakeAccountPages::chromiumFlags() const
{
    QStringList rules;
    for (const QString &host : {m_accountsHost, m_messagesWebHost, m_foreignHost})
        rules << QStringLiteral("MAP %1 127.0.0.1:%2").arg(host).arg(port());
    return QStringLiteral("--ignore-certificate-errors --host-resolver-rules=\"%1\"")
        .arg(rules.join(QLatin1Char(',')))
        .toUtf8();
}

// Values are looked up when a response is built, so a change affects later responses only. A name
// outside the fixed cookie lists is stored but not sent.
void FakeAccountPages::setCookieValue(const QByteArray &name, const QByteArray &value)
{
    m_values.insert(name, value);
}

// Drops the port and lowers the case: "Accounts.Example.com:443" becomes "accounts.example.com".
// handle() compares this with the configured names as they are, so those must be given in lower
// case.
QString FakeAccountPages::hostOf(const test::RecordedRequest &request)
{
    QString host = QString::fromUtf8(request.header("Host"));
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    if (colon > 0)
        host.truncate(colon);
    return host.toLower();
}

// An empty `next` gives a page without a button, which is where the flow ends.
QByteArray FakeAccountPages::page(const QString &title, const QString &body, const QString &next,
                                  const QString &button) const
{
    const QString escapedNext = next.toHtmlEscaped();
    QString html =
        QStringLiteral(
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>%1</title>"
            "<style>body{font-family:sans-serif;margin:0;display:flex;min-height:100vh;"
            "align-items:center;justify-content:center;background:#f8f9fa;color:#202124}"
            ".card{background:#fff;border:1px solid #dadce0;border-radius:8px;padding:40px 36px;"
            "width:320px;text-align:center}h1{font-weight:400;font-size:24px;margin:0 0 12px}"
            "p{color:#5f6368}a.button{display:inline-block;margin-top:20px;padding:10px 24px;"
            "background:#1a73e8;color:#fff;border-radius:4px;text-decoration:none}</style>"
            "</head><body><div class=\"card\"><h1>%1</h1><p>%2</p>"
            // As the real pages have: a field that takes the keys, and a page that keeps
            // Escape for itself.
            "<input id=\"identifier\" type=\"email\" autofocus>"
            "<script>document.addEventListener('keydown',function(e){"
            "if(e.key==='Escape'){e.preventDefault();e.stopPropagation();}},true);</script>")
            .arg(title.toHtmlEscaped(), body.toHtmlEscaped());
    if (!next.isEmpty()) {
        // Both values go into a single arg() call on purpose. The link contains percent escapes
        // such as %2F, and a second, chained call would take their "%2" for its own place marker.
        html += QStringLiteral("<a class=\"button\" id=\"next\" href=\"%1\">%2</a>")
                    .arg(escapedNext, button.toHtmlEscaped());
        // The script clicks the real link after 50 ms, so an unattended run makes the same
        // navigation as a user would.
        if (m_autoAdvance)
            html += QStringLiteral("<script>setTimeout(function(){"
                                   "document.getElementById('next').click();},50);</script>");
    }
    html += QStringLiteral("</div></body></html>");
    return html.toUtf8();
}

void FakeAccountPages::handle(test::HttpExchange *exchange)
{
    const test::RecordedRequest &request = exchange->request();
    const QString host = hostOf(request);
    const QString path = QString::fromUtf8(request.path);
    const QUrlQuery query(QString::fromUtf8(request.query));
    // Each page takes the target from its own request and writes it into the next link, so the
    // server keeps no state between the steps.
    const QString continueTo = query.queryItemValue(QStringLiteral("continue"), QUrl::FullyDecoded);
    const test::HttpHeaders html{{"Content-Type", "text/html; charset=utf-8"},
                                 {"Cache-Control", "no-store"}};

    if (host == m_accountsHost && path == QLatin1String("/AccountChooser")) {
        if (m_flow == Flow::Stalled)
            return; // the connection stays open, unanswered
        QUrlQuery next;
        next.addQueryItem(QStringLiteral("continue"), continueTo);
        exchange->respond(200,
                          page(QStringLiteral("Choose an account"),
                               QStringLiteral("to continue to Messages"),
                               QStringLiteral("/signin?") + next.toString(QUrl::FullyEncoded),
                               QStringLiteral("Test User")),
                          html);
        return;
    }
    if (host == m_accountsHost && path == QLatin1String("/signin")) {
        test::HttpHeaders headers = html;
        const QString domain = parentDomain(m_accountsHost);
        // OSID is missing from this list because the messages host sets it. Each cookie gets a
        // header of its own, and the parent domain makes the browser send them to sibling hosts
        // too.
        for (const char *name : {"SID", "HSID", "SSID", "APISID", "SAPISID", "__Secure-1PSID",
                                 "__Secure-1PAPISID", "__Secure-1PSIDTS"}) {
            headers.append({"Set-Cookie", cookieHeader(name, m_values.value(name), domain)});
        }
        QUrlQuery next;
        next.addQueryItem(QStringLiteral("continue"), continueTo);
        QString checkCookie = QStringLiteral("https://%1/CheckCookie?%2")
                                  .arg(m_accountsHost, next.toString(QUrl::FullyEncoded));
        // Puts one more stop in the way: the button leads to /hop on the foreign host, which
        // redirects to the /CheckCookie address it was handed in "next".
        if (m_flow == Flow::DetourThroughForeignHost) {
            QUrlQuery hop;
            hop.addQueryItem(QStringLiteral("next"), checkCookie);
            checkCookie = QStringLiteral("https://%1/hop?%2")
                              .arg(m_foreignHost, hop.toString(QUrl::FullyEncoded));
        }
        exchange->respond(200,
                          page(QStringLiteral("Welcome, Test User"),
                               QStringLiteral("You are signed in."), checkCookie,
                               QStringLiteral("Continue")),
                          headers);
        return;
    }
    if (host == m_accountsHost && path == QLatin1String("/CheckCookie")) {
        QUrl target(continueTo);
        // Changes only the scheme; host, path and query of the target stay as they were.
        if (m_flow == Flow::InsecureContinue)
            target.setScheme(QStringLiteral("http"));
        exchange->respond(302, {}, {{"Location", target.toString(QUrl::FullyEncoded).toUtf8()}});
        return;
    }
    if (host == m_foreignHost && path == QLatin1String("/hop")) {
        const QString next = query.queryItemValue(QStringLiteral("next"), QUrl::FullyDecoded);
        // The cookie has the name of an account cookie but another domain and value. Anything that
        // collects cookies by name alone would end up with "foreign-sid-value".
        exchange->respond(302, {},
                          {{"Set-Cookie", cookieHeader("SID", "foreign-sid-value", m_foreignHost)},
                           {"Location", QUrl(next).toString(QUrl::FullyEncoded).toUtf8()}});
        return;
    }
    if (host == m_messagesWebHost && path == QLatin1String("/web/config")) {
        test::HttpHeaders headers = html;
        // HttpOnly hides OSID from page scripts, so it has to be read from the browser's cookie
        // store or the response header.
        if (m_flow != Flow::WithoutOSID)
            headers.append(
                {"Set-Cookie", cookieHeader("OSID", m_values.value("OSID"), {}) + "; HttpOnly"});
        exchange->respond(200,
                          page(QStringLiteral("Messages for web"),
                               QStringLiteral("Your account is ready."), {}, {}),
                          headers);
        return;
    }
    // This also answers a known path on the wrong host, for example /signin on the messages host,
    // since each branch checks both.
    exchange->respond(404, "not found", {{"Content-Type", "text/plain"}});
}

} // namespace palomet::fakes
