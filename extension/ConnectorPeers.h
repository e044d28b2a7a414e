#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace palomet::extension {

// Everyone the push connector deals with besides the distributor's calls: the bus (who owns a
// name), the running application (told of pushes and of the distributor's news, started by a
// click or a quick reply). Over D-Bus in the program; recorded in tests.
//
// Any program of the session may own the application's bus name: what the connector hands the
// application (a reply's text, a ticket for an action, the desktop's token) goes only to the
// Palomet that holds its profile, never to another owner of the name.
class ConnectorPeers
{
public:
    // Who answers for the application on the bus.
    enum class Application {
        absent,   // nobody owns its name
        palomet,  // Palomet does
        stranger, // another program does
        gone,     // whoever owned it has left the bus since
    };
    // How a request handed to the application ended.
    enum class Handover {
        taken,    // Palomet took it
        notTaken, // it refused it, did not answer in time, or could not be started
        stranger, // another program owns its name: nothing was handed over
    };

    virtual ~ConnectorPeers() = default;

    // Whether `sender` (a unique bus name) owns the well-known `name` right now.
    virtual bool ownsName(const QString &sender, const QString &name) = 0;
    // The distributor gave a new endpoint, or ended the registration (both kept in the shared
    // suite): a running application hears it.
    virtual void announceEndpointChanged() = 0;
    virtual void announceUnregistered() = 0;
    // A push reached this installation: a running Palomet refreshes. Never starts one. True once
    // Palomet took it.
    virtual QCoro::Task<bool> pushReceived() = 0;
    // Who answered for the application when a response came: `owner` is the unique name that
    // owned the application's name then (empty: nobody), or none when that is not known and the
    // bus is asked now.
    virtual QCoro::Task<Application> application(std::optional<QString> owner) = 0;
    // A click: the application shows the conversation (or just itself, for an empty one); it is
    // started when it does not run. `activationToken` lets it come forward.
    virtual QCoro::Task<Handover> openConversation(const QString &conversationID,
                                                   const QString &activationToken) = 0;
    // A quick reply: the application sends it; started when it does not run.
    virtual QCoro::Task<Handover> reply(const QString &conversationID, const QString &text) = 0;
};

} // namespace palomet::extension
