// Sending a file: read off the event loop, uploaded encrypted, then shown and sent as a message
// whose content is the uploaded media.
#include "PMAppModel.h"

#include "AttachmentFiles.h"
#include "ErrorKinds.h"
#include "OutgoingMessageBuilder.h"
#include "PMAppError.h"

#include "async/Spawn.h"
#include "services/AppLog.h"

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

} // namespace

QCoro::Task<void> PMAppModel::sendFile(QUrl url, std::optional<QString> caption,
                                       std::optional<QString> conversationChoice)
{
    using namespace OutgoingMessageBuilder;
    const std::shared_ptr<PMClientProtocol> client = m_client;
    const std::optional<QString> target = conversationChoice && !conversationChoice->isEmpty()
                                              ? conversationChoice
                                              : m_selectedConversationID;
    if (!client || !target)
        co_return;
    const QString conversationID = *target;

    QPointer<PMAppModel> alive(this);
    // The whole file, off the event loop.
    QFuture<ReadResult> reading = QtConcurrent::run(&readFile, url);
    ReadResult read = co_await reading;
    if (!alive)
        co_return;
    if (auto *error = std::get_if<std::exception_ptr>(&read)) {
        setErrorMessage(QStringLiteral("Failed to read file: ") + describeError(*error));
        co_return;
    }
    AttachmentFiles::OutgoingFile file = std::move(std::get<AttachmentFiles::OutgoingFile>(read));
    const QString fileName = file.fileName;

    const QString tmpID = makeTemporaryMessageID();
    const std::int64_t timestamp = sendTimestamp();
    std::exception_ptr failure;
    try {
        const conversations::Conversation conversation =
            co_await resolveConversation(conversationID, client);
        if (!alive)
            co_return;
        co_await stopOutgoingTyping();
        if (!alive)
            co_return;
        // Shown only once the upload is done: a message on screen is one that can be sent.
        const conversations::MediaContent media =
            co_await client->uploadMedia(std::move(file.bytes), file.fileName, file.mimeType);
        if (!alive)
            co_return;
        const conversations::Message message =
            makeOutgoingMessage(conversation, tmpID, timestamp, caption, media);
        upsertOpenConversationMessage(message);
        applyMessageToConversationList(message, false);
        cacheOpenConversation(conversationID);

        std::vector<conversations::MessageInfo> items{mediaItem(media)};
        if (caption && !trimmedText(*caption).isEmpty())
            items.push_back(textItem(*caption));
        client::SendMessageRequest request = makeSendMessageRequest(conversation, tmpID, items);
        const client::SendMessageResponse response =
            co_await client->sendMessage(std::move(request));
        if (!alive)
            co_return;
        if (response.status() != client::SendMessageResponse::SUCCESS)
            throw PMAppError::mediaSendRefused(int(response.status()));
        updateOutgoingMessageStatus(tmpID, conversations::OUTGOING_COMPLETE);
        cacheOpenConversation(conversationID);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (isSessionExpiredError(failure)) {
        co_await invalidateSession(
            QStringLiteral("Session expired while sending media. Pair your phone again."));
        co_return;
    }
    // A file is never queued: without a network it fails like any other send of a file.
    const QString description = describeError(failure);
    setErrorMessage(QStringLiteral("Failed to send media: ") + description);
    logError(LogCategory::media, QStringLiteral("Failed to send media conv=") +
                                     logTail(conversationID) + QStringLiteral(" tmpID=") +
                                     logTail(tmpID) + QStringLiteral(" file=") + fileName +
                                     QStringLiteral(": ") + description);
    updateOutgoingMessageStatus(tmpID, conversations::OUTGOING_FAILED_GENERIC, description);
    cacheOpenConversation(conversationID);
}

void PMAppModel::requestSendFile(const QString &fileUrl, const QString &conversationID)
{
    // File dialogs and drops give URLs, the recorder and photo picks plain paths.
    const QUrl url =
        QUrl(fileUrl).scheme().isEmpty() ? QUrl::fromLocalFile(fileUrl) : QUrl(fileUrl);
    detach(sendFile(url, std::nullopt, conversationID), "send file");
}

QCoro::Task<void> PMAppModel::sendVoiceRecording(QString path, QString conversationID)
{
    // The send reads the whole file before it suspends for the network, so the file can go as
    // soon as it returns, whatever the outcome: a recording never stays behind.
    co_await sendFile(QUrl::fromLocalFile(path), std::nullopt, conversationID);
    if (!path.isEmpty() && QFileInfo(path).isFile() && !QFile::remove(path))
        logError(LogCategory::media, QStringLiteral("Could not delete the sent voice recording ") +
                                         QFileInfo(path).fileName());
}

void PMAppModel::requestSendVoiceRecording(const QString &path, const QString &conversationID)
{
    detach(sendVoiceRecording(path, conversationID), "send voice recording");
}

} // namespace palomet
