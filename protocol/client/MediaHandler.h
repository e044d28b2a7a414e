#pragma once

#include "BrowserFetch.h"
#include "async/Cancellation.h"
#include "transport/Endpoints.h"

#include "conversations.pb.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>

class QNetworkAccessManager;

namespace palomet {

class AuthData;

// Moves attachments between this computer and the service's media store: encrypted with a fresh
// key in the chunked media format, uploaded through the resumable upload endpoint in two
// requests, and downloaded by media identifier and decrypted. Media requests carry the token in
// their own request message and none of the service's cookies or API key.
//
// Lives on the one Qt thread; uploads and downloads may interleave at their awaits, each keeping
// its state in the operation. Hold it through std::shared_ptr: a transfer keeps its handler
// alive until it ends (every transfer has its time limits).
class MediaHandler : public std::enable_shared_from_this<MediaHandler>
{
public:
    // What the start request returns, carried to the finalize request.
    struct StartUploadResponse
    {
        QString uploadID;
        QString uploadURL;
        QString uploadStatus;
        std::int64_t chunkGranularity = 0;
        QString controlURL;
        QString mimeType;
        QByteArray encryptedData;
    };

    struct UploadedMedia
    {
        QString mediaID;
        std::int64_t mediaNumber = 0;
    };

    // Whole answers are held in memory; these caps bound that. An upload answer is a few
    // dozen bytes; a download is a whole attachment, possibly as base64 text.
    static constexpr qint64 maxFinalizeBodyBytes = 1 << 20;
    static constexpr qint64 maxDownloadBodyBytes = qint64(512) << 20;

    MediaHandler(std::shared_ptr<AuthData> authData, Endpoints endpoints);
    ~MediaHandler();
    MediaHandler(const MediaHandler &) = delete;
    MediaHandler &operator=(const MediaHandler &) = delete;

    // Encrypts and uploads an attachment; returns the media descriptor an outgoing message
    // carries, with the key that decrypts the stored media. Throws CryptoError, MediaError
    // (invalidMimeType before anything is sent), GMTransportError or schema::DecodeError;
    // CancelledError when `token` is cancelled first.
    QCoro::Task<conversations::MediaContent>
    uploadMedia(QByteArray data, QString fileName, QString mimeType, CancellationToken token = {});
    QCoro::Task<StartUploadResponse> startUpload(QByteArray encryptedData, QString mimeType,
                                                 CancellationToken token = {});
    QCoro::Task<UploadedMedia> finalizeUpload(StartUploadResponse start,
                                              CancellationToken token = {});

    // Downloads and decrypts an attachment. The key may be the raw 32 bytes or their standard
    // base64 text. Throws MediaError, CryptoError or GMTransportError; CancelledError when
    // `token` is cancelled first.
    QCoro::Task<QByteArray> downloadMedia(QString mediaID, QByteArray key,
                                          CancellationToken token = {});

    // A byte count that is a multiple of 4, every byte a letter, a digit, "+", "/" or "=".
    // Empty input passes. Where "=" stands is not checked.
    static bool looksLikeBase64(QByteArrayView bytes);
    // Empty (no type given), or "type/subtype" with both parts HTTP tokens: nothing that could
    // end a header line or add parameters.
    static bool isValidMimeType(const QString &mimeType);

private:
    BrowserFetch::Headers uploadHeaders(qsizetype encryptedSize, const QString &mimeType,
                                        bool finalize) const;
    BrowserFetch::Headers downloadHeaders(const QByteArray &metadata) const;
    // The cross-site browser headers that close both the upload and the download header sets.
    static void appendBrowserTail(BrowserFetch::Headers &headers, const QByteArray &origin);

    std::shared_ptr<AuthData> m_authData;
    Endpoints m_endpoints;
    std::shared_ptr<QNetworkAccessManager> m_session;
};

} // namespace palomet
