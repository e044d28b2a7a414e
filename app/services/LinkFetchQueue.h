#pragma once

#include "async/Cancellation.h"
#include "async/Completion.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <map>
#include <memory>
#include <tuple>

namespace palomet {

// Who may fetch a link preview now. A conversation can hold a thousand links, and each fetch is
// a connection to some site plus a picture in memory, so only a few run at once: at most
// `maxInFlight` in all and `maxPerSite` to one site. Waiting fetches take their turn by need (for
// a row on screen before one the prefetch wants) and, within a need, in the order they joined;
// a fetch whose site is at its limit lets the next one of another site pass. A place can be
// taken before its fetch is known to be needed (while the archive is read), so that the order
// of asking holds however that earlier work ends; no later place passes it until it is ready.
// Lives on the event-loop thread.
class LinkFetchQueue : public std::enable_shared_from_this<LinkFetchQueue>
{
public:
    enum class Need { onScreen, prefetch };

    static constexpr int defaultMaxInFlight = 4;
    static constexpr int defaultMaxPerSite = 2;

    // One fetch's place: in the queue until its turn, then one of the fetches in flight.
    // Destroying it leaves the queue or frees its turn for the next.
    class Place
    {
    public:
        ~Place();
        Place(const Place &) = delete;
        Place &operator=(const Place &) = delete;

        // True once its turn has come.
        bool hasTurn() const { return m_hasTurn; }
        // Moves the place between needs (a row came to show what the prefetch waits for);
        // within its new need it keeps the order it joined in.
        void setNeed(Need need);
        Need need() const { return m_need; }
        // A place taken with `reserve` may now have its turn.
        void setReady();

    private:
        friend class LinkFetchQueue;
        Place(std::weak_ptr<LinkFetchQueue> queue, QString site, Need need, std::uint64_t order)
            : m_queue(std::move(queue)), m_site(std::move(site)), m_need(need), m_order(order)
        {
            std::tie(m_granted, m_grant) = makeCompletion<bool>();
        }
        std::weak_ptr<LinkFetchQueue> m_queue;
        QString m_site;
        Need m_need;
        std::uint64_t m_order;
        bool m_ready = true;
        bool m_hasTurn = false;
        bool m_left = false;
        // Resolved with true at the turn, with false when the place leaves before it.
        Completer<bool> m_granted;
        Completion<bool> m_grant;
    };

    static std::shared_ptr<LinkFetchQueue> create(int maxInFlight = defaultMaxInFlight,
                                                  int maxPerSite = defaultMaxPerSite);

    // Joins the queue for a fetch from `site` (the host of the address).
    std::unique_ptr<Place> join(const QString &site, Need need);
    // Takes a place in the order of now that is not given a turn, and holds up those behind it,
    // until it is set ready.
    std::unique_ptr<Place> reserve(const QString &site, Need need);
    // Waits for the place's turn: true when it came, false when `token` was cancelled first
    // (the place then has left the queue). The place must outlive the wait.
    static QCoro::Task<bool> turn(Place *place, CancellationToken token);

    int inFlight() const { return m_inFlight; }
    int waiting() const { return int(m_waiting.size()); }
    // The most fetches that were in flight at once since the queue was made.
    int peakInFlight() const { return m_peakInFlight; }

    LinkFetchQueue(int maxInFlight, int maxPerSite);
    ~LinkFetchQueue();
    LinkFetchQueue(const LinkFetchQueue &) = delete;
    LinkFetchQueue &operator=(const LinkFetchQueue &) = delete;

private:
    using Key = std::tuple<int, std::uint64_t>; // need, then the order of joining
    static Key keyOf(const Place &place) { return {int(place.m_need), place.m_order}; }
    void leave(Place *place);
    void reorder(Place *place, Need need);
    // Gives turns to waiting places while the limits allow.
    void dispatch();

    int m_maxInFlight;
    int m_maxPerSite;
    std::uint64_t m_nextOrder = 0;
    std::map<Key, Place *> m_waiting;
    std::map<QString, int> m_inFlightBySite;
    int m_inFlight = 0;
    int m_peakInFlight = 0;
};

} // namespace palomet
