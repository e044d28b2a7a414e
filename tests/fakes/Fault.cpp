/*
 * Keeps a list of fault rules in the order they were set and tells callers whether one matches a
 * fault at an endpoint. Consuming a match spends one of its uses, while asking if it is active
 * changes nothing. Endpoint names are also turned into text here.
 */
#include "Fault.h"

namespace palomet::fakes {

const char *endpointName(Endpoint endpoint)
{
    switch (endpoint) {
    case Endpoint::Any:
        return "Any";
    case Endpoint::RegisterPhoneRelay:
        return "RegisterPhoneRelay";
    case Endpoint::RefreshPhoneRelay:
        return "RefreshPhoneRelay";
    case Endpoint::GetWebEncryptionKey:
        return "GetWebEncryptionKey";
    case Endpoint::RevokeRelayPairing:
        return "RevokeRelayPairing";
    case Endpoint::SignInGaia:
        return "SignInGaia";
    case Endpoint::RegisterRefresh:
        return "RegisterRefresh";
    case Endpoint::ReceiveMessages:
        return "ReceiveMessages";
    case Endpoint::SendMessage:
        return "SendMessage";
    case Endpoint::AckMessages:
        return "AckMessages";
    case Endpoint::UploadStart:
        return "UploadStart";
    case Endpoint::UploadFinalize:
        return "UploadFinalize";
    case Endpoint::Download:
        return "Download";
    case Endpoint::WebConfig:
        return "WebConfig";
    case Endpoint::Page:
        return "Page";
    case Endpoint::Unknown:
        return "Unknown";
    }
    return "?";
}

// Rules add up: setting a fault again appends a second rule and leaves the first as it is. Zero
// times adds nothing, and any negative count is stored as -1.
void FaultPlan::set(Fault fault, Endpoint where, int times)
{
    if (times == 0)
        return;
    m_rules.append({fault, where, times < 0 ? -1 : times});
}

void FaultPlan::clear(Fault fault)
{
    m_rules.removeIf([fault](const Rule &r) { return r.fault == fault; });
}

bool FaultPlan::consume(Fault fault, Endpoint at)
{
    for (qsizetype i = 0; i < m_rules.size(); ++i) {
        Rule &r = m_rules[i];
        if (r.fault != fault || (r.where != Endpoint::Any && r.where != at))
            continue;
        // With two uses, the first call leaves 1 and the second reaches 0 and drops the rule; -1
        // is never counted down. The reference r must not be used after removeAt.
        if (r.remaining > 0 && --r.remaining == 0)
            m_rules.removeAt(i);
        return true;
    }
    return false;
}

bool FaultPlan::isActive(Fault fault, Endpoint at) const
{
    for (const Rule &r : m_rules) {
        if (r.fault == fault && (r.where == Endpoint::Any || r.where == at))
            return true;
    }
    return false;
}

} // namespace palomet::fakes
