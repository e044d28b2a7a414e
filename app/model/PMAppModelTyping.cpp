// Typing in both directions: the notice to the phone while the user writes in the composer
// (refreshed every 2 s while typing goes on, withdrawn 2.2 s after the last change), and the
// line shown while someone types in the open conversation (cleared 8 s after the last report).
#include "PMAppModel.h"

#include "async/Sleep.h"
#include "async/Spawn.h"
#include "services/RegisteredPreferences.h"

namespace palomet {

namespace {

constexpr double automaticStopSeconds = 2.2;
constexpr double noticeRefreshSeconds = 2.0;
constexpr double incomingClearSeconds = 8.0;

} // namespace

QCoro::Task<void> PMAppModel::updateOutgoingTyping(QString text)
{
    if (!m_environment.defaults->boolValue(QLatin1String(PreferenceKeys::sendTypingIndicators)))
        co_return;
    const std::shared_ptr<PMClientProtocol> client = m_client;
    if (!client || !m_selectedConversationID)
        co_return;
    const std::uint64_t generation = ++m_outgoingTyping.generation;
    m_tasks.outgoingTypingStop.cancel();
    if (text.trimmed().isEmpty()) {
        co_await stopOutgoingTyping();
        co_return;
    }

    QPointer<PMAppModel> model(this);
    m_tasks.outgoingTypingStop.start(
        [model, generation](CancellationToken token) {
            return runOutgoingTypingStop(model, generation, std::move(token));
        },
        "typing stop");

    const Clock::TimePoint now = m_environment.clock->now();
    const QString conversationID = *m_selectedConversationID;
    if (m_outgoingTyping.isActive && m_outgoingTyping.conversationID == conversationID &&
        Clock::between(m_outgoingTyping.lastSentAt, now) <= seconds(noticeRefreshSeconds))
        co_return;
    // A notice still on for another conversation (the selection moved while a keystroke was on
    // its way) is withdrawn first: the stop armed above only speaks for the new one.
    if (m_outgoingTyping.isActive && m_outgoingTyping.conversationID &&
        *m_outgoingTyping.conversationID != conversationID)
        co_await withdrawOutgoingTyping(client);
    if (!model)
        co_return;
    // The notice counts as on from the moment it leaves: a stop that runs while it is on its way
    // must withdraw it, and a stop already on its way must not clear what this one starts.
    const std::uint64_t notice = ++m_outgoingTyping.notices;
    m_outgoingTyping.isActive = true;
    m_outgoingTyping.conversationID = conversationID;
    m_outgoingTyping.lastSentAt = now;
    const auto sending = SharedOutcome<void>::start(client->setTyping(conversationID, true));
    m_outgoingTyping.startsUnderWay.push_back(sending);
    bool failed = false;
    try {
        co_await sending->wait({});
    } catch (...) {
        failed = true;
    }
    if (!model)
        co_return;
    std::erase(m_outgoingTyping.startsUnderWay, sending);
    // Best effort: unless something newer was sent meanwhile, a failed notice puts the state
    // back to inactive and the next change of the text tries again.
    if (failed && m_outgoingTyping.notices == notice) {
        m_outgoingTyping.isActive = false;
        m_outgoingTyping.conversationID.reset();
    }
}

void PMAppModel::requestUpdateOutgoingTyping(const QString &text)
{
    detach(updateOutgoingTyping(text), "typing");
}

QCoro::Task<void> PMAppModel::runOutgoingTypingStop(QPointer<PMAppModel> model,
                                                    std::uint64_t generation,
                                                    CancellationToken token)
{
    if (!model)
        co_return;
    const std::shared_ptr<Clock> clock = model->m_environment.clock;
    co_await sleepFor(clock, seconds(automaticStopSeconds), token);
    if (token.isCancelled() || !model || model->m_outgoingTyping.generation != generation)
        co_return;
    // stopOutgoingTyping cancels this very task's slot first; the notice still goes out, since
    // sending it is what this task is for.
    co_await model->stopOutgoingTyping();
}

QCoro::Task<void> PMAppModel::stopOutgoingTyping()
{
    m_tasks.outgoingTypingStop.cancel();
    if (!m_outgoingTyping.isActive)
        co_return;
    co_await withdrawOutgoingTyping(m_client);
}

void PMAppModel::withdrawOutgoingTypingInBackground()
{
    // Everything up to the first wait runs now: the notice ends here, for the conversation it
    // was sent in.
    detach(stopOutgoingTyping(), "withdraw typing notice");
}

QCoro::Task<void> PMAppModel::withdrawOutgoingTyping(std::shared_ptr<PMClientProtocol> client)
{
    const bool allowed =
        m_environment.defaults->boolValue(QLatin1String(PreferenceKeys::sendTypingIndicators));
    const std::optional<QString> conversationID = m_outgoingTyping.conversationID
                                                      ? m_outgoingTyping.conversationID
                                                      : m_selectedConversationID;
    // The state is cleared before the notice leaves, never after: a keystroke while the stop is
    // on its way starts a fresh notice with its own automatic stop, and nothing here undoes it.
    ++m_outgoingTyping.notices;
    m_outgoingTyping.isActive = false;
    m_outgoingTyping.conversationID.reset();
    if (!allowed || !client || !conversationID || conversationID->isEmpty())
        co_return;
    // Two posts under way together may reach the phone in either order: the stop leaves once
    // the starts before it have arrived (or failed), so that it is the last word.
    const auto startsBefore = m_outgoingTyping.startsUnderWay;
    for (const auto &start : startsBefore) {
        try {
            co_await start->wait({});
        } catch (...) {
        }
    }
    try {
        co_await client->setTyping(*conversationID, false);
    } catch (...) {
        // Best effort.
    }
}

void PMAppModel::resetOutgoingTyping()
{
    m_tasks.outgoingTypingStop.cancel();
    m_outgoingTyping.isActive = false;
    m_outgoingTyping.conversationID.reset();
}

void PMAppModel::handleTypingEvent(const events::TypingData &report)
{
    if (!m_environment.defaults->boolValue(QLatin1String(PreferenceKeys::showTypingIndicators)))
        return;
    const QString conversationID = QString::fromStdString(report.conversationid());
    if (conversationID.isEmpty() || !isOpenConversation(conversationID))
        return;
    m_tasks.remoteTypingClear.cancel();
    if (report.type() != events::STARTED_TYPING) {
        setTypingIndicatorText(std::nullopt);
        return;
    }
    const QString number =
        report.has_user() ? QString::fromStdString(report.user().number()) : QString();
    const std::optional<QString> name = typingParticipantName(number, conversationID);
    setTypingIndicatorText(name && !name->isEmpty() ? *name + QStringLiteral(" is typing...")
                                                    : QStringLiteral("Typing..."));
    QPointer<PMAppModel> model(this);
    m_tasks.remoteTypingClear.start(
        [model](CancellationToken token) { return clearRemoteTyping(model, std::move(token)); },
        "typing clear");
}

QCoro::Task<void> PMAppModel::clearRemoteTyping(QPointer<PMAppModel> model, CancellationToken token)
{
    if (!model)
        co_return;
    // Awaited as a statement of its own: g++ 12 mishandles a co_await inside a condition here.
    const std::shared_ptr<Clock> clock = model->m_environment.clock;
    const bool elapsed = co_await sleepFor(clock, seconds(incomingClearSeconds), token);
    if (!elapsed || token.isCancelled() || !model)
        co_return;
    model->setTypingIndicatorText(std::nullopt);
}

} // namespace palomet
