#pragma once

#include <QByteArray>
#include <QString>

namespace palomet::extension {

// Where the wake-up fetch sends its two requests, and the identity it presents: the build's
// deployment settings in the program, loopback servers in tests.
struct ExtensionEndpoints
{
    QString webClientBaseURL;  // the web-client Messaging host, e.g. "https://<host>"
    QString apiBaseURL;        // the API Messaging host
    QByteArray messagesOrigin; // the Messages web origin ("origin", "referer", SAPISIDHASH)
    QByteArray apiKey;         // "x-goog-api-key"

    static ExtensionEndpoints deployment();

    // The Messaging method URL below the chosen host ("/SendMessage", "/ReceiveMessages").
    QString messagingURL(bool webClientHost, const QString &method) const;
};

} // namespace palomet::extension
