#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>
#include <string>

namespace palomet {

// One remembered update: the conversation or message identifier and the SHA-256 digest of the
// whole decrypted payload it arrived in.
struct UpdateDedupItem
{
    std::string id;
    QByteArray hash;
};

// The last eight updates that were not duplicates. An update is a duplicate exactly when the
// newest remembered entry with its identifier came from a payload with the same digest; the same
// message inside a different payload counts as new.
class UpdateDedupRing
{
public:
    static constexpr int kSize = 8;

    // True when already seen (nothing changes); otherwise records the update and returns false.
    bool deduplicate(const std::string &id, const QByteArray &hash);

    const std::array<UpdateDedupItem, kSize> &items() const { return m_items; }
    // The slot written next.
    int pointer() const { return m_pointer; }

private:
    std::array<UpdateDedupItem, kSize> m_items;
    int m_pointer = 0;
};

} // namespace palomet
