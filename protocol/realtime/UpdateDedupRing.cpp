#include "UpdateDedupRing.h"

namespace palomet {

bool UpdateDedupRing::deduplicate(const std::string &id, const QByteArray &hash)
{
    // Newest first; only the newest entry with this identifier decides.
    for (int back = 1; back <= kSize; ++back) {
        const auto &item = m_items[(m_pointer - back + kSize) % kSize];
        if (item.id == id) {
            if (item.hash == hash)
                return true;
            break;
        }
    }
    m_items[m_pointer] = UpdateDedupItem{id, hash};
    m_pointer = (m_pointer + 1) % kSize;
    return false;
}

} // namespace palomet
