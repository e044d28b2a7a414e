// palomet::fakes::FakeAccountPages: stand-ins for the accounts host's sign-in pages and the
// Messages web host's landing page, for the Google sign-in sheet. One loopback TLS listener
// answers for three host names (the accounts host, the Messages web host and a foreign host the
// sign-in may pass through); the browser is told to send those names to it and to accept its
// self-signed certificate (chromiumFlags()).
//
// The sign-in, as the browser sees it:
//   https://<accounts>/AccountChooser?continue=<c>   "Choose an account"      ->
//   /signin?continue=<c> https://<accounts>/signin?continue=<c>           sets the account cookies
//   -> /CheckCookie?... https://<accounts>/CheckCookie?continue=<c>      302 to <c>
//   https://<messages>/web/config                    sets OSID, "Messages for web"
// The two pages move on by themselves (autoAdvance) or when their button is pressed. Account
// cookies are set for the accounts host's parent domain, OSID for the Messages web host.
#pragma once

#include "LoopbackHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

namespace palomet::fakes {

class FakeAccountPages : public QObject
{
    Q_OBJECT
public:
    enum class Flow {
        // As above.
        Normal,
        // The sign-in passes through the foreign host, which sets an "SID" of its own domain
        // after the real one.
        DetourThroughForeignHost,
        // CheckCookie continues to the Messages web page over plain http.
        InsecureContinue,
        // The Messages web host sets no OSID.
        WithoutOSID,
        // The account chooser never answers (a sign-in page that does not load).
        Stalled,
    };

    explicit FakeAccountPages(QString accountsHost = QStringLiteral("accounts.fake.test"),
                              QString messagesWebHost = QStringLiteral("messages.fake.test"),
                              QString foreignHost = QStringLiteral("tracker.other.test"),
                              QObject *parent = nullptr);
    ~FakeAccountPages() override;

    bool isListening() const;
    quint16 port() const;
    QString accountsHost() const { return m_accountsHost; }
    QString messagesWebHost() const { return m_messagesWebHost; }
    QString foreignHost() const { return m_foreignHost; }

    // QtWebEngine's switches (for QTWEBENGINE_CHROMIUM_FLAGS) that send the three host names to
    // this listener and accept its certificate. Tests and the playground only.
    QByteArray chromiumFlags() const;

    void setFlow(Flow flow) { m_flow = flow; }
    void setAutoAdvance(bool on) { m_autoAdvance = on; }
    // The value of each cookie the sign-in sets; by default "fake-<name in lower case>-value"
    // for SID, HSID, SSID, APISID, SAPISID, the three "__Secure-" cookies and OSID.
    void setCookieValue(const QByteArray &name, const QByteArray &value);
    QByteArray cookieValue(const QByteArray &name) const { return m_values.value(name); }

    // Every request, and the host name each was sent to.
    QList<test::RecordedRequest> requests() const { return m_server->requests(); }
    static QString hostOf(const test::RecordedRequest &request);

private:
    void handle(test::HttpExchange *exchange);
    QByteArray page(const QString &title, const QString &body, const QString &next,
                    const QString &button) const;

    QString m_accountsHost;
    QString m_messagesWebHost;
    QString m_foreignHost;
    std::unique_ptr<test::LoopbackHttpServer> m_server;
    Flow m_flow = Flow::Normal;
    bool m_autoAdvance = true;
    QMap<QByteArray, QByteArray> m_values;
};

} // namespace palomet::fakes
