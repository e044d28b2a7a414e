/*
 * Hands out turns to fetch, limited in total and per site. A Place waits in an ordered map, and
 * dispatch grants turns from its front whenever a place becomes ready, changes its need or leaves.
 * turn awaits that grant, and destroying the Place gives the slot back. The map holds raw
 * pointers, so a place must leave before it dies, which its destructor sees to.
 */
#include "LinkFetchQueue.h"

#include <algorithm>

namespace palomet {

std::shared_ptr<LinkFetchQueue> LinkFetchQueue::create(int maxInFlight, int maxPerSite)
{
    return std::make_shared<LinkFetchQueue>(maxInFlight, maxPerSite);
}

// A limit below one would never grant a turn, so both are raised to at least one.
LinkFetchQueue::LinkFetchQueue(int maxInFlight, int maxPerSite)
    : m_maxInFlight(std::max(1, maxInFlight)), m_maxPerSite(std::max(1, maxPerSite))
{}

LinkFetchQueue::~LinkFetchQueue()
{
    // Whoever still waits learns that no turn will come.
    for (auto &[key, place] : m_waiting) {
        place->m_left = true;
        place->m_granted.resolve(false);
    }
}

std::unique_ptr<LinkFetchQueue::Place> LinkFetchQueue::join(const QString &site, Need need)
{
    std::unique_ptr<Place> place = reserve(site, need);
    place->setReady();
    return place;
}

std::unique_ptr<LinkFetchQueue::Place> LinkFetchQueue::reserve(const QString &site, Need need)
{
    std::unique_ptr<Place> place(new Place(weak_from_this(), site, need, m_nextOrder++));
    // An unready place still holds its position: dispatch stops at it until setReady is called.
    place->m_ready = false;
    m_waiting.emplace(keyOf(*place), place.get());
    return place;
}

void LinkFetchQueue::Place::setReady()
{
    if (m_ready)
        return;
    m_ready = true;
    if (auto queue = m_queue.lock(); queue && !m_left)
        queue->dispatch();
}

QCoro::Task<bool> LinkFetchQueue::turn(Place *place, CancellationToken token)
{
    if (place->m_hasTurn)
        co_return true;
    if (place->m_left)
        co_return false;
    // Leaving resolves the wait with false; a turn given first wins.
    CancellationRegistration registration = token.onCancel([place]() {
        if (place->m_hasTurn)
            return;
        if (auto queue = place->m_queue.lock()) {
            queue->leave(place);
        } else {
            place->m_left = true;
            place->m_granted.resolve(false);
        }
    });
    Completion<bool> grant = place->m_grant;
    co_return co_await grant;
}

void LinkFetchQueue::Place::setNeed(Need need)
{
    if (need == m_need)
        return;
    if (auto queue = m_queue.lock(); queue && !m_hasTurn && !m_left)
        queue->reorder(this, need);
    else
        m_need = need;
}

LinkFetchQueue::Place::~Place()
{
    if (auto queue = m_queue.lock())
        queue->leave(this);
}

void LinkFetchQueue::reorder(Place *place, Need need)
{
    // The need is part of the map key, so the entry must be erased under the old key before the
    // need changes.
    m_waiting.erase(keyOf(*place));
    place->m_need = need;
    m_waiting.emplace(keyOf(*place), place);
    dispatch();
}

void LinkFetchQueue::leave(Place *place)
{
    if (place->m_left)
        return;
    place->m_left = true;
    // A place with a turn has already left the map; only its counts are given back, and the free
    // slot goes to the next.
    if (place->m_hasTurn) {
        --m_inFlight;
        const auto site = m_inFlightBySite.find(place->m_site);
        if (site != m_inFlightBySite.end() && --site->second <= 0)
            m_inFlightBySite.erase(site);
        dispatch();
        return;
    }
    m_waiting.erase(keyOf(*place));
    place->m_granted.resolve(false);
    // One not ready held up those behind it.
    if (!place->m_ready)
        dispatch();
}

void LinkFetchQueue::dispatch()
{
    for (auto it = m_waiting.begin(); it != m_waiting.end() && m_inFlight < m_maxInFlight;) {
        Place *place = it->second;
        if (!place->m_ready)
            break;
        int &ofSite = m_inFlightBySite[place->m_site];
        // A full site is passed over without blocking others. With limits of 3 in all and 1 per
        // site, waiting places A, A, B give turns to the first A and to B.
        if (ofSite >= m_maxPerSite) {
            ++it;
            continue;
        }
        ++ofSite;
        ++m_inFlight;
        m_peakInFlight = std::max(m_peakInFlight, m_inFlight);
        place->m_hasTurn = true;
        it = m_waiting.erase(it);
        place->m_granted.resolve(true);
    }
}

} // namespace palomet
