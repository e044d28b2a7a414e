#include "PublicAddress.h"

#include <array>
#include <cstdint>

namespace palomet {

namespace {

struct V4Range
{
    quint32 network;
    int prefix;
};

constexpr quint32 v4(int a, int b, int c, int d)
{
    return (quint32(a) << 24) | (quint32(b) << 16) | (quint32(c) << 8) | quint32(d);
}

constexpr std::array<V4Range, 16> NonPublicV4{{
    {v4(0, 0, 0, 0), 8},       // "this network"
    {v4(10, 0, 0, 0), 8},      // private
    {v4(100, 64, 0, 0), 10},   // shared address space (carrier-grade NAT)
    {v4(127, 0, 0, 0), 8},     // loopback
    {v4(169, 254, 0, 0), 16},  // link-local (cloud metadata services live here)
    {v4(172, 16, 0, 0), 12},   // private
    {v4(192, 0, 0, 0), 24},    // protocol assignments
    {v4(192, 0, 2, 0), 24},    // documentation
    {v4(192, 88, 99, 0), 24},  // 6to4 relay anycast
    {v4(192, 168, 0, 0), 16},  // private
    {v4(198, 18, 0, 0), 15},   // benchmarking
    {v4(198, 51, 100, 0), 24}, // documentation
    {v4(203, 0, 113, 0), 24},  // documentation
    {v4(224, 0, 0, 0), 4},     // multicast
    {v4(240, 0, 0, 0), 4},     // reserved, and the broadcast address
    {v4(255, 255, 255, 255), 32},
}};

bool isPublicV4(quint32 address)
{
    for (const V4Range &range : NonPublicV4) {
        const quint32 mask = range.prefix == 0 ? 0 : ~quint32(0) << (32 - range.prefix);
        if ((address & mask) == range.network)
            return false;
    }
    return true;
}

quint32 v4At(const Q_IPV6ADDR &bytes, int offset)
{
    return (quint32(bytes[offset]) << 24) | (quint32(bytes[offset + 1]) << 16) |
           (quint32(bytes[offset + 2]) << 8) | quint32(bytes[offset + 3]);
}

bool allZero(const Q_IPV6ADDR &bytes, int from, int to)
{
    for (int i = from; i < to; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

bool isPublicV6(const Q_IPV6ADDR &b)
{
    // ::/96 holds the unspecified and loopback addresses and IPv4-compatible forms.
    if (allZero(b, 0, 12))
        return v4At(b, 12) > 1 && isPublicV4(v4At(b, 12));
    // ::ffff:a.b.c.d, IPv4-mapped.
    if (allZero(b, 0, 10) && b[10] == 0xff && b[11] == 0xff)
        return isPublicV4(v4At(b, 12));
    // 64:ff9b::/96, well-known NAT64 prefix; 64:ff9b:1::/48, local NAT64.
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b) {
        if (allZero(b, 4, 12))
            return isPublicV4(v4At(b, 12));
        if (b[4] == 0x00 && b[5] == 0x01)
            return false;
    }
    // 2002::/16, 6to4: the IPv4 address follows the prefix.
    if (b[0] == 0x20 && b[1] == 0x02)
        return isPublicV4(v4At(b, 2));
    // 100::/64, discard-only.
    if (b[0] == 0x01 && b[1] == 0x00 && allZero(b, 2, 8))
        return false;
    // 2001:db8::/32, documentation.
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8)
        return false;
    // fc00::/7 unique local, fe80::/10 link-local, fec0::/10 site-local, ff00::/8 multicast.
    if ((b[0] & 0xfe) == 0xfc || b[0] == 0xff)
        return false;
    if (b[0] == 0xfe && ((b[1] & 0xc0) == 0x80 || (b[1] & 0xc0) == 0xc0))
        return false;
    return true;
}

} // namespace

bool isPublicAddress(const QHostAddress &address)
{
    switch (address.protocol()) {
    case QAbstractSocket::IPv4Protocol:
        return isPublicV4(address.toIPv4Address());
    case QAbstractSocket::IPv6Protocol:
        return isPublicV6(address.toIPv6Address());
    default:
        return false;
    }
}

} // namespace palomet
