// Sending a file: read off the event loop, uploaded encrypted, then shown and sent as a message
// whose content is the uploaded media.
#include "PMAppModel.h"

#include "AttachmentFiles.h"
#include "ErrorKinds.h"
#include "OutgoingMessageBuilder.h"
#include "PMAppError.h"

#include "PrivateFiles.h"
#include "async/Spawn.h"
#include "services/AppLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <variant>

namespace palomet {

namespace {

using ReadResult = std::variant<AttachmentFiles::OutgoingFile, std::exception_ptr>;

ReadResult readFile(const QUrl &url)
{
    try {
        if (!url.isLocalFile())
            throw AttachmentFileError("Only files on this computer can be sent.");
        return AttachmentFiles::readOutgoingFile(url.toLocalFile());
    } catch (...) {
        return std::current_exception();
    }
}

// A file of Palomet's own whose time is over. The log names its folder (a fresh UUID), not
// the user's name for the file.
void removeQuietly(const QString &path)
{
    if (path.isEmpty())
        return;
    try {
        PrivateFiles::remove(path);
    } catch (const PrivateFileError &error) {
        logError(LogCategory::media, QStringLiteral("Could not delete a file in ") +
                                         QFileInfo(QFileInfo(path).path()).fileName() +
                                         QStringLiteral(": ") + QString::fromUtf8(error.what()));
        return;
    }
    // The copy sat alone in a folder made for it; a folder that holds anything else stays.
    QDir().rmdir(QFileInfo(path).path());
}

} // namespace

QCoro::Task<void> PMAppModel::sendFile(QUrl url, std::optional<QString> caption,
                                       std::optional<QString> conversationChoice)
{
    co_await sendFileAndReport(std::move(url), std::move(caption), std::move(conversationChoice));
}

QCoro::Task<bool> PMAppModel::sendFileAndReport(QUrl url, std::optional<QString> caption,
                                                std::optional<QString> conversationChoice,
                                                std::shared_ptr<QString> tmpIDOut)
{
    using namespace OutgoingMessageBuilder;
    const std::shared_ptr<PMClientProtocol> client = m_client;
    const std::optional<QString> target = conversationChoice && !conversationChoice->isEmpty()
                                              ? conversationChoice
                                              : m_selectedConversationID;
    if (!client || !target)
        co_return false;
    const QString conversationID = *target;

    QPointer<PMAppModel> alive(this);
    // The whole file, off the event loop.
    QFuture<ReadResult> reading = QtConcurrent::run(&readFile, url);
    ReadResult read = co_await reading;
    if (!alive)
        co_return false;
    if (auto *error = std::get_if<std::exception_ptr>(&read)) {
        setErrorMessage(QStringLiteral("Failed to read file: ") + describeError(*error));
        co_return false;
    }
    AttachmentFiles::OutgoingFile file = std::move(std::get<AttachmentFiles::OutgoingFile>(read));
    const QString fileName = file.fileName;

    const std::int64_t timestamp = sendTimestamp();
    const QString tmpID = beginSend(Outbox::Kind::file, conversationID, fileName, timestamp);
    if (tmpIDOut)
        *tmpIDOut = tmpID;
    std::exception_ptr failure;
    bool posted = false;
    try {
        // The look-up and the typing notice's withdrawal wait on the phone as a send does; the
        // upload has the network's own limits, and the send its own deadline once the file is up.
        const SendDeadline lookup(m_environment.clock, sendAnswerBound);
        const conversations::Conversation conversation =
            co_await resolveWithinDeadline(conversationID, client, lookup);
        if (!alive)
            co_return false;
        co_await stopOutgoingTypingWithin(lookup);
        if (!alive)
            co_return false;
        // Shown only once the upload is done: a message on screen is one that can be sent.
        const conversations::MediaContent media =
            co_await client->uploadMedia(std::move(file.bytes), file.fileName, file.mimeType);
        if (!alive)
            co_return false;
        const conversations::Message message =
            makeOutgoingMessage(conversation, tmpID, timestamp, caption, media);
        upsertOpenConversationMessage(message);
        applyMessageToConversationList(message, false);
        cacheOpenConversation(conversationID);

        std::vector<conversations::MessageInfo> items{mediaItem(media)};
        if (caption && !trimmedText(*caption).isEmpty())
            items.push_back(textItem(*caption));
        client::SendMessageRequest request = makeSendMessageRequest(conversation, tmpID, items);
        const SendDeadline answer(m_environment.clock, sendAnswerBound);
        posted = true;
        if (!co_await postSend(client, tmpID, std::move(request), answer,
                               &PMAppError::mediaSendRefused))
            co_return false;
        updateOutgoingMessageStatus(tmpID, conversations::OUTGOING_COMPLETE);
        cacheOpenConversation(conversationID);
        retryPendingMessagesSoon();
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return false;
    m_outbox.setHandedOver(tmpID, false);
    if (co_await failureEndsOperation(
            client, failure,
            QStringLiteral("Session expired while sending media. Pair your phone again."))) {
        if (alive)
            m_outbox.settle(tmpID, SendOutcome::Verdict::notSent);
        co_return false;
    }
    // A file is never queued: without a network it fails like any other send of a file, unless
    // the phone's copy shows that it went. A post whose answer was lost waited for the phone's
    // answer until its bound: only then is it told as failed, and its copy still takes that back.
    const SendOutcome::Verdict verdict =
        co_await judgeSendEnd(SendOutcome::Kind::file, conversationID, tmpID, failure, posted);
    if (!alive)
        co_return false;
    settleSend(tmpID, verdict);
    if (verdict == SendOutcome::Verdict::sent) {
        logInfo(LogCategory::media, QStringLiteral("Media send ended without an answer, but the "
                                                   "phone shows the message conv=") +
                                        logTail(conversationID) + QStringLiteral(" tmpID=") +
                                        logTail(tmpID));
        co_return true;
    }
    const QString description = describeError(failure);
    tellFailure(tmpID, QStringLiteral("Failed to send media: ") + description);
    logError(LogCategory::media, QStringLiteral("Failed to send media conv=") +
                                     logTail(conversationID) + QStringLiteral(" tmpID=") +
                                     logTail(tmpID) + QStringLiteral(" file=") + fileName +
                                     QStringLiteral(": ") + description);
    updateOutgoingMessageStatus(tmpID, conversations::OUTGOING_FAILED_GENERIC, description);
    cacheOpenConversation(conversationID);
    co_return false;
}

void PMAppModel::requestSendFile(const QString &fileUrl, const QString &conversationID)
{
    // File dialogs and drops give URLs, the recorder and photo picks plain paths.
    const QUrl url =
        QUrl(fileUrl).scheme().isEmpty() ? QUrl::fromLocalFile(fileUrl) : QUrl(fileUrl);
    detach(sendFile(url, std::nullopt, conversationID), "send file");
}

QCoro::Task<void> PMAppModel::sendFileCopy(QString path, QString conversationID)
{
    QPointer<PMAppModel> alive(this);
    co_await sendFileAndReport(QUrl::fromLocalFile(path), std::nullopt, conversationID);
    if (alive)
        removeQuietly(path);
}

void PMAppModel::requestSendFileCopy(const QString &path, const QString &conversationID)
{
    // The grid hands over an address, other callers a path.
    const QUrl url(path);
    detach(sendFileCopy(url.isLocalFile() ? url.toLocalFile() : path, conversationID),
           "send file copy");
}

} // namespace palomet
