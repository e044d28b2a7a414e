/*
 * Turns the loosely typed parameters of a bus call into a checked request, and gives back the part
 * of it, without the ticket, that the ticket must match.
 */
#include "AppActionRequest.h"

#include "AppBusNames.h"

#include <algorithm>

namespace palomet {

QStringList AppActionRequest::provenParameters() const
{
    if (action == QLatin1String(appactions::reply))
        return {conversationID, text};
    if (action == QLatin1String(appactions::openConversation))
        return {conversationID};
    // For push-received, whose only parameter is the ticket, and also for an action not known
    // here.
    return {};
}

std::optional<AppActionRequest> AppActionRequest::fromParameters(const QString &action,
                                                                 const QVariantList &parameters)
{
    qsizetype count = 0;
    if (action == QLatin1String(appactions::reply))
        count = 3;
    else if (action == QLatin1String(appactions::openConversation))
        count = 2;
    else if (action == QLatin1String(appactions::pushReceived))
        count = 1;
    else
        return std::nullopt;
    const bool texts =
        std::all_of(parameters.cbegin(), parameters.cend(), [](const QVariant &parameter) {
            return parameter.metaType() == QMetaType::fromType<QString>();
        });
    // An empty list passes the type test, so the count is what keeps constLast() below from
    // reading one.
    if (parameters.size() != count || !texts)
        return std::nullopt;
    AppActionRequest request;
    request.action = action;
    request.ticket = parameters.constLast().toString();
    // A reply of ("c1", "hi", "t") gives conversation "c1", text "hi" and ticket "t".
    if (count >= 2)
        request.conversationID = parameters.at(0).toString();
    if (count == 3)
        request.text = parameters.at(1).toString();
    return request;
}

} // namespace palomet
