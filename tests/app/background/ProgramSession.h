#pragma once

// What an earlier run of the real program left in the test's home: a paired session's
// credentials and a cache. The program then connects with them, so it is kept off the network:
// its requests go to a proxy on loopback that refuses them, and it goes on as offline.

#include "ProgramSupport.h"

#include "AppTestSupport.h"

#include "services/PMCacheStore.h"
#include "transport/AuthData.h"
#include "transport/AuthDataStore.h"

#include <QDateTime>
#include <QDir>
#include <QTcpServer>

namespace palomet::test {

// The program's storage folder in the test's home.
inline QString programStorageDirectory()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Quorlin");
}

// Credentials of a logged-in QR-paired session, saved where the program reads them.
inline void writeStoredSession(const QString &storage = programStorageDirectory())
{
    AuthData auth;
    authentication::Device browser;
    browser.set_userid(1);
    browser.set_sourceid("test-browser");
    auth.setBrowser(browser);
    authentication::Device phone;
    phone.set_userid(2);
    phone.set_sourceid("test-phone");
    auth.setMobile(phone);
    auth.updateTachyon("test-token", AuthData::defaultTokenTTLMicros);
    await(AuthDataStore(storage).save(auth));
}

// A stored session for one test: written at once, and the whole storage folder removed at the
// end, so that no later program of the test's home (one the bus starts, which is not kept off
// the network) finds it.
class StoredSession
{
public:
    StoredSession() { writeStoredSession(); }
    ~StoredSession() { QDir(programStorageDirectory()).removeRecursively(); }
    StoredSession(const StoredSession &) = delete;
    StoredSession &operator=(const StoredSession &) = delete;
};

// A cache as the program keeps it: the conversation list and one conversation's messages.
inline void writeProgramCache(const ConversationList &conversations, const QString &conversationID,
                              const client::ListMessagesResponse &messages,
                              const QString &storage = programStorageDirectory())
{
    auto cache = PMCacheStore::create(storage + QStringLiteral("/Cache"));
    cache->saveConversations(conversations);
    cache->saveMessages(conversationID, messages);
    await(cache->flush());
}

// Sends the program's web requests to a port on loopback that nothing listens on.
inline void keepOffTheNetwork(Program &program)
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const QString refusing = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    for (const char *name : {"https_proxy", "http_proxy", "HTTPS_PROXY", "HTTP_PROXY"})
        program.setEnvironment(QLatin1String(name), refusing);
    for (const char *name : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
        program.removeEnvironment(QLatin1String(name));
}

} // namespace palomet::test
