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
    const std::uint64_t stops = m_outgoingTyping.stops;
    try {
        co_await client->setTyping(conversationID, true);
    } catch (...) {
        // Best effort: the state stays inactive and the next change of the text tries again.
        co_return;
    }
    if (!model)
        co_return;
    m_outgoingTyping.isActive = true;
    m_outgoingTyping.conversationID = conversationID;
    m_outgoingTyping.lastSentAt = now;
    // A stop that ran while this notice was on its way found nothing to withdraw.
    if (m_outgoingTyping.stops != stops)
        co_await stopOutgoingTyping();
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
    ++m_outgoingTyping.stops;
    if (!m_outgoingTyping.isActive)
        co_return;
    const std::shared_ptr<PMClientProtocol> client = m_client;
    const bool allowed =
        m_environment.defaults->boolValue(QLatin1String(PreferenceKeys::sendTypingIndicators));
    const std::optional<QString> conversationID = m_outgoingTyping.conversationID
                                                      ? m_outgoingTyping.conversationID
                                                      : m_selectedConversationID;
    if (!allowed || !client || !conversationID || conversationID->isEmpty()) {
        resetOutgoingTyping();
        co_return;
    }
    QPointer<PMAppModel> alive(this);
    try {
        co_await client->setTyping(*conversationID, false);
    } catch (...) {
        // Best effort: the state is cleared all the same.
    }
    if (alive)
        resetOutgoingTyping();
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
