// Voice messages: sent like any file, and kept for another try when the send fails, across
// restarts, until they are sent, deleted by the user or the user logs out.
#include "PMAppModel.h"

#include "QuitGate.h"

#include "PrivateFiles.h"
#include "async/Spawn.h"
#include "services/AppLog.h"

#include <QFileInfo>

namespace palomet {

QCoro::Task<void> PMAppModel::sendVoiceRecording(QString path, QString conversationID)
{
    QPointer<PMAppModel> alive(this);
    const std::uint64_t logouts = m_logouts;
    std::shared_ptr<VoiceSendUnderWay> underWay;
    if (!m_unsentVoiceFolder->holds(path)) {
        underWay = std::make_shared<VoiceSendUnderWay>();
        underWay->conversationID = conversationID;
        m_voiceSendsUnderWay.insert(path, underWay);
        if (m_ending)
            detach(keepVoiceSendAtTheEnd(path, underWay), "keep voice send at the end");
    }
    const auto tmpID = std::make_shared<QString>();
    const bool sent =
        co_await sendFileAndReport(QUrl::fromLocalFile(path), std::nullopt, conversationID, tmpID);
    if (!alive)
        co_return;
    // Offered again as not sent: the phone's copy of its message, should it come after all,
    // withdraws it.
    const auto offeredAsNotSent = [&](const QString &kept) {
        if (tmpID->isEmpty() || kept.isEmpty())
            return;
        // (It may have come while the recording was being kept.)
        if (const Outbox::Record *record = m_outbox.find(*tmpID); record && record->copySeen) {
            withdrawKeptVoice(conversationID, kept);
            return;
        }
        m_outbox.noteKeptVoice(*tmpID, kept);
    };
    if (underWay) {
        if (m_voiceSendsUnderWay.value(path) == underWay)
            m_voiceSendsUnderWay.remove(path);
        underWay->finished = true;
        underWay->sent = sent || m_logouts != logouts;
        if (underWay->keeping) {
            // Kept as Palomet began to end: once the phone has it, the kept copy goes too.
            if (underWay->sent && !underWay->kept.isEmpty()) {
                withdrawUnsentVoiceRecording(underWay->conversationID, underWay->kept);
                dropVoiceRecording(underWay->kept);
            }
            co_return;
        }
    }
    // The file was read before the upload began; only a message the phone took, or a logout,
    // lets it go.
    if (sent || m_logouts != logouts) {
        dropVoiceRecording(path);
        co_return;
    }
    if (m_unsentVoiceFolder->holds(path)) {
        // Sent again and failed again: its record is still there.
        if (QFileInfo(path).isFile()) {
            offerUnsentVoiceRecording(conversationID, path);
            offeredAsNotSent(path);
        } else {
            dropVoiceRecording(path);
        }
        co_return;
    }
    const QString kept = co_await keepVoiceRecordingFor(path, conversationID, logouts);
    if (alive)
        offeredAsNotSent(kept);
}

QCoro::Task<void> PMAppModel::keepVoiceRecording(QString path, QString conversationID)
{
    co_await keepVoiceRecordingFor(std::move(path), std::move(conversationID), m_logouts);
}

void PMAppModel::requestKeepVoiceRecording(const QString &path, const QString &conversationID)
{
    detach(keepVoiceRecording(path, conversationID), "keep voice recording");
}

QCoro::Task<QString> PMAppModel::keepVoiceRecordingFor(QString path, QString conversationID,
                                                       std::uint64_t logouts)
{
    QPointer<PMAppModel> alive(this);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        co_return QString();
    // A recording stopped because Palomet ends is in the folder before the event loop ends.
    const QuitGate::Hold hold = QuitGate::instance().hold();
    // A session logged out meanwhile takes its recordings with it.
    if (m_logouts != logouts) {
        dropVoiceRecording(path);
        co_return QString();
    }

    // The recorder's folder goes with the desktop session: the recording moves to the storage
    // directory, where the next start finds it. Should that fail, it is still offered for as
    // long as this run lasts.
    QString kept = path;
    try {
        kept = co_await m_unsentVoiceFolder->keep(
            path, conversationID, m_environment.clock->wallNow().toMSecsSinceEpoch());
    } catch (const std::exception &error) {
        if (alive) {
            logError(LogCategory::media,
                     QStringLiteral("Could not keep an unsent voice message beyond this run: ") +
                         QString::fromUtf8(error.what()));
        }
    }
    if (!alive)
        co_return QString();
    if (m_logouts != logouts) {
        dropVoiceRecording(kept);
        co_return QString();
    }
    offerUnsentVoiceRecording(conversationID, kept);
    co_return kept;
}

void PMAppModel::keepVoiceSendsUnderWay()
{
    for (auto it = m_voiceSendsUnderWay.cbegin(); it != m_voiceSendsUnderWay.cend(); ++it) {
        if (!it.value()->keeping)
            detach(keepVoiceSendAtTheEnd(it.key(), it.value()), "keep voice send at the end");
    }
}

QCoro::Task<void> PMAppModel::keepVoiceSendAtTheEnd(QString path,
                                                    std::shared_ptr<VoiceSendUnderWay> send)
{
    QPointer<PMAppModel> alive(this);
    send->keeping = true;
    // In the folder before the event loop ends, as a recording stopped by the end is.
    const QuitGate::Hold hold = QuitGate::instance().hold();
    QString kept;
    try {
        kept = co_await m_unsentVoiceFolder->keep(
            path, send->conversationID, m_environment.clock->wallNow().toMSecsSinceEpoch());
    } catch (const std::exception &error) {
        if (!alive)
            co_return;
        logError(LogCategory::media,
                 QStringLiteral("Could not keep a voice message being sent beyond this run: ") +
                     QString::fromUtf8(error.what()));
        // Left where it is: the send's own end decides, or has decided meanwhile.
        send->keeping = false;
        if (send->finished && send->sent)
            dropVoiceRecording(path);
        else if (send->finished)
            offerUnsentVoiceRecording(send->conversationID, path);
        co_return;
    }
    if (!alive)
        co_return;
    if (send->finished && send->sent) {
        dropVoiceRecording(kept);
        co_return;
    }
    send->kept = kept;
    offerUnsentVoiceRecording(send->conversationID, kept);
}

void PMAppModel::withdrawUnsentVoiceRecording(const QString &conversationID, const QString &path)
{
    auto it = m_unsentVoiceRecordings.find(conversationID);
    if (it == m_unsentVoiceRecordings.end() || !it->removeOne(path))
        return;
    if (it->isEmpty())
        m_unsentVoiceRecordings.erase(it);
    Q_EMIT unsentVoiceRecordingsChanged();
}

void PMAppModel::requestSendVoiceRecording(const QString &path, const QString &conversationID)
{
    detach(sendVoiceRecording(path, conversationID), "send voice recording");
}

QVariantMap PMAppModel::unsentVoiceRecordings() const
{
    QVariantMap byConversation;
    for (auto it = m_unsentVoiceRecordings.cbegin(); it != m_unsentVoiceRecordings.cend(); ++it)
        byConversation.insert(it.key(), it.value());
    return byConversation;
}

void PMAppModel::offerUnsentVoiceRecording(const QString &conversationID, const QString &path)
{
    QStringList &kept = m_unsentVoiceRecordings[conversationID];
    if (kept.contains(path))
        return;
    kept.append(path);
    Q_EMIT unsentVoiceRecordingsChanged();
}

void PMAppModel::dropVoiceRecording(const QString &path)
{
    if (path.isEmpty())
        return;
    if (m_unsentVoiceFolder->holds(path)) {
        m_unsentVoiceFolder->remove(path);
        return;
    }
    // A file of Palomet's own whose time is over. Its name (a fresh UUID) says nothing private.
    try {
        PrivateFiles::remove(path);
    } catch (const PrivateFileError &error) {
        logError(LogCategory::media, QStringLiteral("Could not delete ") +
                                         QFileInfo(path).fileName() + QStringLiteral(": ") +
                                         QString::fromUtf8(error.what()));
    }
}

QCoro::Task<void> PMAppModel::restoreUnsentVoiceRecordings()
{
    QPointer<PMAppModel> alive(this);
    const std::uint64_t logouts = m_logouts;
    const std::vector<UnsentVoiceFolder::Kept> kept = co_await m_unsentVoiceFolder->load();
    if (!alive || m_logouts != logouts || kept.empty())
        co_return;
    // Those of earlier runs are older than any kept while they were read.
    QHash<QString, QStringList> offered;
    for (const UnsentVoiceFolder::Kept &recording : kept)
        offered[recording.conversationID].append(recording.path);
    for (auto it = m_unsentVoiceRecordings.cbegin(); it != m_unsentVoiceRecordings.cend(); ++it) {
        QStringList &paths = offered[it.key()];
        for (const QString &path : it.value()) {
            if (!paths.contains(path))
                paths.append(path);
        }
    }
    m_unsentVoiceRecordings = std::move(offered);
    logInfo(LogCategory::media,
            QStringLiteral("Offering %1 unsent voice message(s) again").arg(kept.size()));
    Q_EMIT unsentVoiceRecordingsChanged();
}

void PMAppModel::requestResendVoiceRecordings(const QString &conversationID)
{
    const QStringList kept = m_unsentVoiceRecordings.take(conversationID);
    if (kept.isEmpty())
        return;
    Q_EMIT unsentVoiceRecordingsChanged();
    for (const QString &path : kept)
        requestSendVoiceRecording(path, conversationID);
}

void PMAppModel::requestDiscardVoiceRecordings(const QString &conversationID)
{
    const QStringList kept = m_unsentVoiceRecordings.take(conversationID);
    if (kept.isEmpty())
        return;
    for (const QString &path : kept)
        dropVoiceRecording(path);
    Q_EMIT unsentVoiceRecordingsChanged();
}

void PMAppModel::deleteUnsentVoiceRecordings()
{
    if (m_unsentVoiceRecordings.isEmpty())
        return;
    // Those in the kept folder go with it (see logout).
    for (const QStringList &kept : std::as_const(m_unsentVoiceRecordings)) {
        for (const QString &path : kept) {
            if (!m_unsentVoiceFolder->holds(path))
                dropVoiceRecording(path);
        }
    }
    m_unsentVoiceRecordings.clear();
    Q_EMIT unsentVoiceRecordingsChanged();
}

} // namespace palomet
