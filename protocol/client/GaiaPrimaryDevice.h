#pragma once

#include "authentication.pb.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace palomet {

// One candidate phone of the Google account (GMClient::PrimaryDevice).
struct GaiaPrimaryDevice
{
    // Seconds since 1970 in double precision, as the account's microsecond times divide.
    using LastSeen =
        std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

    // The device entry's destOrSourceUUID.
    QString regID;
    // The entry's unknownBigInt7; becomes the pairing session's destRegUnknownInt.
    std::uint64_t unknownInt = 0;
    // Absent when the account lists no time for the device.
    std::optional<LastSeen> lastSeen;

    bool operator==(const GaiaPrimaryDevice &) const = default;
};

// The sign-in answer's phones, most recently seen first: entries of unknownItems2 with
// unknownInt4 1, matched by exact identifier to the last-seen times of unknownItems3 (a later
// entry for one identifier wins); the sort is stable and a phone without a time counts as
// seen in the most distant past.
std::vector<GaiaPrimaryDevice>
gaiaPrimaryDeviceCandidates(const authentication::SignInGaiaResponse &answer);

// The phone at `index` of the sorted candidates, counted modulo their number so that any index,
// negative ones included, picks one (-1 is the last). None when there is no candidate.
std::optional<GaiaPrimaryDevice>
chooseGaiaPrimaryDevice(const authentication::SignInGaiaResponse &answer, std::int64_t index);

} // namespace palomet
