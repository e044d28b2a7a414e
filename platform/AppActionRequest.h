#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

namespace palomet {

// One call of the application's actions (ActivateAction, see appactions) as the push connector
// makes it: what it names (the conversation, a reply's text) and the ticket that proves it comes
// from the connector (see ActionTickets).
struct AppActionRequest
{
    QString action;
    QString conversationID; // open-conversation, reply
    QString text;           // reply
    QString ticket;

    // What the ticket was recorded for: the parameters before it.
    QStringList provenParameters() const;

    // The request in a call's parameters (variants unwrapped); nullopt for another action, or
    // parameters the action does not take (a count or a type of its own).
    static std::optional<AppActionRequest> fromParameters(const QString &action,
                                                          const QVariantList &parameters);
};

} // namespace palomet
