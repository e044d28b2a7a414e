/*
 * Turns a sign-in answer into an ordered list of the account's phones and picks one of them by
 * index. The list is built in three passes: collect the device entries, join them with a separate
 * table of times, then sort. Nothing is kept between calls, so an index names the same phone only
 * while the answer it is applied to stays the same.
 */
#include "GaiaPrimaryDevice.h"

#include <algorithm>
#include <unordered_map>

namespace palomet {

namespace {
// 0001-01-01T00:00:00Z: the earliest date the account's list is compared against.
constexpr double kDistantPast = -62135769600.0;
} // namespace

std::vector<GaiaPrimaryDevice>
gaiaPrimaryDeviceCandidates(const authentication::SignInGaiaResponse &answer)
{
    std::vector<GaiaPrimaryDevice> candidates;
    if (!answer.has_devicedata())
        return candidates;
    const auto &deviceData = answer.devicedata();

    for (const auto &entry : deviceData.unknownitems2()) {
        if (entry.unknownint4() != 1)
            continue;
        candidates.push_back(
            {QString::fromStdString(entry.destorsourceuuid()), entry.unknownbigint7(), {}});
    }

    std::unordered_map<std::string, GaiaPrimaryDevice::LastSeen> lastSeen;
    for (const auto &entry : deviceData.unknownitems3()) {
        const double seconds = double(entry.unknowntimestampmicroseconds()) / 1000000.0;
        lastSeen[entry.destorsourceuuid()] =
            GaiaPrimaryDevice::LastSeen(std::chrono::duration<double>(seconds));
    }
    for (GaiaPrimaryDevice &candidate : candidates) {
        const auto it = lastSeen.find(candidate.regID.toStdString());
        if (it != lastSeen.end())
            candidate.lastSeen = it->second;
    }

    const auto timeOf = [](const GaiaPrimaryDevice &d) {
        return d.lastSeen ? d.lastSeen->time_since_epoch().count() : kDistantPast;
    };
    // Phones with equal times, or with none, keep the order the answer gave them.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const GaiaPrimaryDevice &a, const GaiaPrimaryDevice &b) {
                         return timeOf(a) > timeOf(b);
                     });
    return candidates;
}

std::optional<GaiaPrimaryDevice>
chooseGaiaPrimaryDevice(const authentication::SignInGaiaResponse &answer, std::int64_t index)
{
    const std::vector<GaiaPrimaryDevice> candidates = gaiaPrimaryDeviceCandidates(answer);
    if (candidates.empty())
        return std::nullopt;
    const auto n = std::int64_t(candidates.size());
    // C++ remainders take the sign of the dividend, hence the second step: with n = 3, index -1
    // gives -1, then 2, then 2; index 4 gives 1, then 4, then 1.
    return candidates[std::size_t(((index % n) + n) % n)];
}

} // namespace palomet
