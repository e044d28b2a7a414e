// The pinger of LongPollConnection: checks with small RPCs that the phone still answers and
// reports its liveness; after each cycle it checks that update data keeps arriving.
#include "LongPollConnection.h"
#include "PingSchedule.h"
#include "RealtimeLog.h"
#include "async/FirstOf.h"
#include "async/SharedOutcome.h"
#include "async/Sleep.h"
#include "async/Spawn.h"

#include "support/MessageCodec.h"
#include "transport/GMEvent.h"

#include "client.pb.h"

#include <deque>
#include <vector>

namespace palomet {

using PingWaitKind = LongPollConnection::PingWaitResult::Kind;

// One ping cycle: its latch, its pings (the cycle's own first, then the re-sent ones) and the
// token that ends everything of the cycle.
struct LongPollConnection::PingCycle
{
    // Parent of each ping's own token and itself a child of the pinger's token, so stopping the
    // pinger also ends the cycle.
    CancellationToken token;
    // Fired by handlePingResponse: one answered ping ends the waits on all the others of the
    // cycle.
    std::shared_ptr<Resetter> resetter = Resetter::create();
    // Grows only at the end and never shrinks, so an index handed to a waiter stays valid for the
    // life of the cycle.
    std::vector<std::shared_ptr<SharedOutcome<void>>> pings;
    // Runs parallel to pings: the token at an index cancels the ping at that index.
    std::vector<CancellationToken> pingTokens;
    // Indexes into pings, oldest re-sent ping first. An entry leaves only when the cap in
    // startPing pushes it out, not when its ping is answered.
    std::deque<std::size_t> outstandingRepings;
};

namespace {

using Result = LongPollConnection::PingWaitResult;

QCoro::Task<> pingTask(std::shared_ptr<SessionHandler> session, CancellationToken token)
{
    client::NotifyDittoActivityRequest request;
    request.set_success(true);
    GMSendMessageParams params;
    params.action = rpc::NOTIFY_DITTO_ACTIVITY;
    params.data = GMSendMessageParams::payload(request);
    params.messageType = rpc::BUGLE_MESSAGE;
    const auto answer = co_await session->sendMessageWithResponse(std::move(params), token);
    // Only an answer that decodes counts; the message itself carries nothing.
    schema::decode<client::NotifyDittoActivityResponse>(answer.payload());
}

// Turns the outcome of a ping into a value the race can return. A CancelledError becomes cancelled
// rather than failed, so a withdrawn ping does not raise m_pingFails. The ping is shared because
// awaitPingResult waits on the same one again in each round.
QCoro::Task<Result> answerChild(std::shared_ptr<SharedOutcome<void>> ping, CancellationToken token)
{
    std::exception_ptr error;
    try {
        co_await ping->wait(token);
        co_return Result{PingWaitKind::responded, {}};
    } catch (const CancelledError &) {
        co_return Result{PingWaitKind::cancelled, {}};
    } catch (...) {
        error = std::current_exception();
    }
    co_return Result{PingWaitKind::failed, error};
}

QCoro::Task<Result> timeLimitChild(std::shared_ptr<Clock> clock, Clock::Duration limit,
                                   CancellationToken token)
{
    const bool elapsed = co_await sleepFor(std::move(clock), limit, token);
    co_return Result{elapsed ? PingWaitKind::timedOut : PingWaitKind::cancelled, {}};
}

// The wait returns normally on cancellation too, so the token has to be looked at to tell the two
// apart. With cancelledIsReset set, both read as reset.
QCoro::Task<Result> resetChild(std::shared_ptr<Resetter> resetter, bool cancelledIsReset,
                               CancellationToken token)
{
    co_await resetter->wait(token);
    co_return Result{token.isCancelled() && !cancelledIsReset ? PingWaitKind::cancelled
                                                              : PingWaitKind::reset,
                     {}};
}

QCoro::Task<Result> shortCircuitChild(std::shared_ptr<UnbufferedPulse> pulse,
                                      CancellationToken token)
{
    co_await pulse->wait(token);
    co_return Result{token.isCancelled() ? PingWaitKind::cancelled : PingWaitKind::shortCircuit,
                     {}};
}

// Also yields normal when the wait was cancelled; runPinger checks isCurrent before it acts on the
// trigger.
QCoro::Task<LongPollConnection::PingTrigger> triggerChild(std::shared_ptr<BufferedPulse> pulse,
                                                          CancellationToken token)
{
    co_await pulse->wait(token);
    co_return LongPollConnection::PingTrigger::normal;
}

QCoro::Task<LongPollConnection::PingTrigger>
shortCircuitTriggerChild(std::shared_ptr<UnbufferedPulse> pulse, CancellationToken token)
{
    co_await pulse->wait(token);
    co_return token.isCancelled() ? LongPollConnection::PingTrigger::normal
                                  : LongPollConnection::PingTrigger::shortCircuit;
}

// Takes only a weak reference, so a reaction still waiting to start does not keep the connection
// alive; once started, it holds the connection until the handler is done.
QCoro::Task<> noDataReaction(std::weak_ptr<LongPollConnection> weak)
{
    if (auto self = weak.lock())
        co_await self->handleNoDataReceived();
}

} // namespace

// Each round waits for a trigger, runs one ping cycle to its end and then makes the no-data check.
// The connection is locked anew after each wait, since it may have gone away or moved on to
// another token meanwhile.
QCoro::Task<> LongPollConnection::runPinger(std::weak_ptr<LongPollConnection> weak,
                                            CancellationToken token)
{
    Clock::TimePoint lastNoDataReport = Clock::distantPast();
    std::shared_ptr<PingCycle> previousCycle;
    while (true) {
        std::shared_ptr<BufferedPulse> pulse;
        std::shared_ptr<UnbufferedPulse> shortCircuit;
        {
            // The strong reference ends with this block; held across the wait for a trigger, it
            // would keep an idle connection alive.
            auto self = weak.lock();
            if (!self || !self->isCurrent(token))
                co_return;
            pulse = self->m_pingPulse;
            shortCircuit = self->m_pingShortCircuit;
        }
        // (A named vector: g++ 12 miscompiles braced lists inside co_await expressions.)
        std::vector<RaceChild<PingTrigger>> triggers;
        triggers.push_back([pulse](CancellationToken t) { return triggerChild(pulse, t); });
        triggers.push_back([shortCircuit](CancellationToken t) {
            return shortCircuitTriggerChild(shortCircuit, t);
        });
        const PingTrigger trigger = co_await firstOf<PingTrigger>(std::move(triggers), token);

        std::shared_ptr<Clock> clock;
        Clock::TimePoint pingStart;
        {
            auto self = weak.lock();
            if (!self || !self->isCurrent(token))
                co_return;
            clock = self->m_clock;
            pingStart = clock->now();
            self->advancePingID();
            // What is left of the cycle before this one (re-sent pings still unanswered, their
            // waiters) is withdrawn: leftovers stay bounded however long the phone is silent.
            if (previousCycle)
                previousCycle->token.cancel();
            auto cycle = std::make_shared<PingCycle>();
            cycle->token = token.child();
            previousCycle = cycle;
            // A QCoro task starts running when it is called, so sendPing reads the members up to
            // its first suspension while self is still held. Only then can self be released and
            // the rest awaited.
            auto ping = self->sendPing(cycle, trigger == PingTrigger::shortCircuit
                                                  ? PingSchedule::kShortCircuitFirstWait
                                                  : PingSchedule::kNormalFirstWait);
            self.reset();
            co_await std::move(ping);
        }

        // This point is reached only when the wait for the cycle's own ping is over. While the
        // phone stays silent that wait goes on re-sending, so the no-data check is held back until
        // an answer, a failure or a cancellation.
        auto self = weak.lock();
        if (!self || !self->isCurrent(token))
            co_return;
        const auto now = clock->now();
        switch (PingSchedule::noDataCheck(now, self->m_nextDataReceiveCheck,
                                          Clock::between(pingStart, clock->now()),
                                          lastNoDataReport)) {
        case PingSchedule::NoDataAction::deadlinePassed:
            // Counted from now and not from the old deadline, so a check made very late does not
            // leave further deadlines already expired. The slow-cycle case leaves the deadline
            // alone.
            self->m_nextDataReceiveCheck = now + PingSchedule::kNoDataStep;
            self->startNoDataReaction();
            lastNoDataReport = clock->now();
            break;
        case PingSchedule::NoDataAction::slowCycle:
            self->startNoDataReaction();
            lastNoDataReport = clock->now();
            break;
        case PingSchedule::NoDataAction::none:
            break;
        }
    }
}

// Runs the reaction as a task of its own, so the pinger returns to waiting for triggers without
// waiting for it.
void LongPollConnection::startNoDataReaction()
{
    std::weak_ptr<LongPollConnection> weak = weak_from_this();
    startSoon([weak]() { return noDataReaction(weak); }, "no-data reaction");
}

// Returns without a ping when logged out or when maySendPing refuses; runPinger then goes straight
// on to its no-data check.
QCoro::Task<> LongPollConnection::sendPing(std::shared_ptr<PingCycle> cycle,
                                           Clock::Duration timeLimit)
{
    // Touches the connection only before its first suspension.
    if (!isLoggedIn())
        co_return;
    const auto now = m_clock->now();
    if (!PingSchedule::maySendPing(now, m_lastPingTime))
        co_return;
    m_lastPingTime = now;
    // Set only when empty, so it keeps the time of the first ping sent since the last answer,
    // while m_lastPingTime moves with each one.
    if (!m_oldestPingTime)
        m_oldestPingTime = now;
    startPing(cycle, false);
    // Attempt 0 marks the cycle's own ping, the only one whose waiter re-sends. The cycle is new
    // here, so the index is 0.
    co_await awaitPingResult(weak_from_this(), 0, cycle, cycle->pings.size() - 1, timeLimit);
}

// Must append to pings and pingTokens together, as both are read with the same index.
void LongPollConnection::startPing(const std::shared_ptr<PingCycle> &cycle, bool isReping)
{
    auto token = cycle->token.child();
    cycle->pings.push_back(SharedOutcome<void>::start(pingTask(m_sessionHandler, token)));
    cycle->pingTokens.push_back(token);
    if (!isReping)
        return;
    cycle->outstandingRepings.push_back(cycle->pings.size() - 1);
    // Once the cap is exceeded, the oldest re-sent ping is cancelled, which also ends its waiter.
    // The cycle's own ping is never in this queue and so is never dropped here.
    if (cycle->outstandingRepings.size() > kMaxOutstandingRepings) {
        cycle->pingTokens[cycle->outstandingRepings.front()].cancel();
        cycle->outstandingRepings.pop_front();
    }
}

// Follows one ping until it is answered, fails or is withdrawn. It is static and locks the
// connection only between waits. A waiter with an attempt above 0 has no time limit in its retry
// waits and sends nothing, so re-sent pings do not multiply.
QCoro::Task<> LongPollConnection::awaitPingResult(std::weak_ptr<LongPollConnection> weak,
                                                  std::int64_t attempt,
                                                  std::shared_ptr<PingCycle> cycle,
                                                  std::size_t pingIndex, Clock::Duration timeLimit)
{
    // Copied, not referenced: startPing appends to the vector, which may move its elements while
    // this waiter is suspended.
    const auto ping = cycle->pings[pingIndex];
    const auto resetter = cycle->resetter;
    const auto token = cycle->token;
    std::shared_ptr<Clock> clock;
    {
        auto self = weak.lock();
        if (!self)
            co_return;
        clock = self->m_clock;
    }

    // First wait: the answer, the time limit or another ping of the cycle being answered.
    std::vector<RaceChild<Result>> first;
    first.push_back([ping](CancellationToken t) { return answerChild(ping, t); });
    // A limit of zero or less means no time limit for the first wait.
    if (timeLimit > Clock::Duration::zero())
        first.push_back([clock, timeLimit](CancellationToken t) {
            return timeLimitChild(clock, timeLimit, t);
        });
    first.push_back([resetter](CancellationToken t) { return resetChild(resetter, true, t); });
    Result result = co_await firstOf<Result>(std::move(first), token);

    {
        auto self = weak.lock();
        if (!self)
            co_return;
        switch (result.kind) {
        case PingWaitKind::responded:
            co_await self->handlePingResponse(cycle);
            co_return;
        // A failure ends only this waiter. Other pings of the cycle keep theirs, and a later
        // answer to one of them still clears the count.
        case PingWaitKind::failed:
            ++self->m_pingFails;
            qCInfo(lcRealtime) << "Ping failed count=" << self->m_pingFails;
            co_await self->report(GMEvent::pingFailed(result.error, self->m_pingFails));
            co_return;
        case PingWaitKind::reset:
        case PingWaitKind::cancelled:
        case PingWaitKind::shortCircuit:
            co_return;
        case PingWaitKind::timedOut:
            // m_notRespondingSent holds the event to one per outage; handlePingResponse clears it.
            if (PingSchedule::timeoutCountsAsOutage(self->m_firstPingDone, timeLimit, attempt) &&
                !self->m_notRespondingSent) {
                self->m_notRespondingSent = true;
                qCInfo(lcRealtime) << "Phone not responding";
                co_await self->report(GMEvent::phoneNotResponding());
            }
            // The ping is not cancelled by the time limit: a late answer to it still counts in the
            // retry waits below.
            break;
        }
    }

    // Retry waits: the same answer, a reset, a short circuit, and for the cycle's own ping a
    // growing limit after which the ping is sent again.
    Clock::Duration backoff = PingSchedule::kFirstRetryLimit;
    // Counts rounds, not re-sent pings. If round 1 times out, the re-sent ping gets attempt 1; if
    // a short circuit ends round 2 and round 3 times out, the next one gets attempt 3.
    std::int64_t retryNumber = attempt;
    while (true) {
        std::shared_ptr<UnbufferedPulse> shortCircuit;
        {
            auto self = weak.lock();
            if (!self || !self->isCurrent(token))
                co_return;
            shortCircuit = self->m_pingShortCircuit;
        }
        ++retryNumber;
        std::vector<RaceChild<Result>> retry;
        retry.push_back([ping](CancellationToken t) { return answerChild(ping, t); });
        retry.push_back([resetter](CancellationToken t) { return resetChild(resetter, false, t); });
        retry.push_back(
            [shortCircuit](CancellationToken t) { return shortCircuitChild(shortCircuit, t); });
        if (attempt == 0)
            retry.push_back([clock, backoff](CancellationToken t) {
                return timeLimitChild(clock, backoff, t);
            });
        result = co_await firstOf<Result>(std::move(retry), token);

        auto self = weak.lock();
        if (!self)
            co_return;
        switch (result.kind) {
        case PingWaitKind::responded:
            co_await self->handlePingResponse(cycle);
            co_return;
        case PingWaitKind::failed:
            ++self->m_pingFails;
            qCInfo(lcRealtime) << "Ping failed count=" << self->m_pingFails;
            co_await self->report(GMEvent::pingFailed(result.error, self->m_pingFails));
            co_return;
        case PingWaitKind::reset:
        case PingWaitKind::cancelled:
            co_return;
        // Only reports the outage. The next round waits for the same ping, with the same limit
        // started afresh.
        case PingWaitKind::shortCircuit:
            if (!self->m_notRespondingSent) {
                self->m_notRespondingSent = true;
                qCInfo(lcRealtime) << "Phone not responding after a slow request";
                co_await self->report(GMEvent::phoneNotResponding());
            }
            break;
        case PingWaitKind::timedOut: {
            // Grown before the checks below, so the next wait is longer even when no ping could be
            // sent in this round.
            backoff = PingSchedule::nextRetryLimit(backoff);
            self->advancePingID();
            // This break leaves the switch, not the loop: the earlier pings are still waited for.
            if (!self->isLoggedIn())
                break;
            const auto now = clock->now();
            if (!PingSchedule::maySendPing(now, self->m_lastPingTime))
                break;
            self->m_lastPingTime = now;
            if (!self->m_oldestPingTime)
                self->m_oldestPingTime = now;
            self->startPing(cycle, true);
            const std::size_t index = cycle->pings.size() - 1;
            const std::int64_t repingAttempt = retryNumber;
            // The re-sent ping gets a waiter of its own, so this loop goes on watching the first
            // ping. Whichever is answered first ends both through the resetter.
            startSoon(
                [weak, repingAttempt, cycle, index]() {
                    return awaitPingResult(weak, repingAttempt, cycle, index,
                                           PingSchedule::kRepingFirstWait);
                },
                "re-sent ping waiter");
            break;
        }
        }
    }
}

// Reached from the waiter of any ping in the cycle. The report comes before the state is cleared,
// because the condition for it reads that state.
QCoro::Task<> LongPollConnection::handlePingResponse(std::shared_ptr<PingCycle> cycle)
{
    // Recovery is also reported when pings had only failed and no phoneNotResponding event was
    // sent.
    if (m_notRespondingSent || m_pingFails > 0) {
        qCInfo(lcRealtime) << "Phone responding again";
        co_await report(GMEvent::phoneRespondingAgain());
    }
    m_oldestPingTime.reset();
    m_notRespondingSent = false;
    m_pingFails = 0;
    m_firstPingDone = true;
    // Wakes the cycle's other waiters, which then return. When a re-sent ping was the one
    // answered, this is what lets sendPing finish and runPinger go on.
    cycle->resetter->reset();
}

} // namespace palomet
