#pragma once

#include <QHostAddress>

namespace palomet {

// True for an address of the public internet. Loopback, link-local, private and shared ranges,
// unspecified, multicast, broadcast, documentation and reserved ranges are not, nor are IPv6
// forms that carry such an IPv4 address (mapped, compatible, NAT64, 6to4). A link that a message
// brings may only make the application connect to a public address, so that a sender cannot
// probe or reach the user's own network through the preview.
bool isPublicAddress(const QHostAddress &address);

} // namespace palomet
