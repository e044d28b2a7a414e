#pragma once

#include <QString>

#include <QCoro/QCoroTask>

namespace palomet::extension {

// Everyone the push connector deals with besides the distributor's calls: the bus (who owns a
// name), the running application (told of pushes and of the distributor's news, started by a
// click or a quick reply). Over D-Bus in the program; recorded in tests.
class ConnectorPeers
{
public:
    virtual ~ConnectorPeers() = default;

    // Whether `sender` (a unique bus name) owns the well-known `name` right now.
    virtual bool ownsName(const QString &sender, const QString &name) = 0;
    // The distributor gave a new endpoint, or ended the registration (both kept in the shared
    // suite): a running application hears it.
    virtual void announceEndpointChanged() = 0;
    virtual void announceUnregistered() = 0;
    // A push reached this installation: a running application refreshes. Never starts one.
    // Each call to the application is answered true once the application took it; false when
    // it refused it, did not answer in time or could not be started.
    virtual QCoro::Task<bool> pushReceived() = 0;
    virtual QCoro::Task<bool> isApplicationRunning() = 0;
    // A click: the application shows the conversation (or just itself, for an empty one); it is
    // started when it does not run. `activationToken` lets it come forward.
    virtual QCoro::Task<bool> openConversation(const QString &conversationID,
                                               const QString &activationToken) = 0;
    // A quick reply: the application sends it; started when it does not run.
    virtual QCoro::Task<bool> reply(const QString &conversationID, const QString &text) = 0;
};

} // namespace palomet::extension
