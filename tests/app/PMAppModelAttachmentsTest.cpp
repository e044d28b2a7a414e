// Received attachments: where the local file comes from (cache, download, the bytes the message
// carries), what happens without a client or when the cache cannot write, and opening the file.
#include "ModelTestSupport.h"
#include "RecordingOpener.h"

#include "AttachmentFiles.h"
#include "ErrorKinds.h"
#include "PMAppError.h"

#include "PrivateFiles.h"
#include "client/MediaError.h"
#include "transport/GMTransportError.h"

#include "../platform/PlatformTestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using test::ClientOp;
using namespace std::chrono_literals;

class AttachmentModelTest : public test::ModelTest
{
protected:
    // A model with a connected client.
    PMAppModel &started()
    {
        writeCredentials();
        PMAppModel &m = makeModel();
        drive(m.start(false));
        client = factory->lastMade();
        return m;
    }

    QString fileFor(PMAppModel &m, const conversations::MediaContent &media, bool thumbnail)
    {
        return drive(m.attachmentFilePath(media, thumbnail));
    }

    std::exception_ptr failureFor(PMAppModel &m, const conversations::MediaContent &media)
    {
        try {
            drive(m.attachmentFilePath(media, false));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    QString mediaDirectory() const { return storageDirectory() + QStringLiteral("/Cache/media"); }

    std::shared_ptr<test::FakeClient> client;
};

conversations::MediaContent media(const char *mimeType, const char *fullID, const char *fullKey,
                                  const char *thumbID = "", const char *thumbKey = "",
                                  const QByteArray &inlineData = {})
{
    conversations::MediaContent m;
    m.set_mimetype(mimeType);
    m.set_mediaid(fullID);
    m.set_decryptionkey(fullKey);
    m.set_thumbnailmediaid(thumbID);
    m.set_thumbnaildecryptionkey(thumbKey);
    m.set_mediadata(inlineData.toStdString());
    return m;
}

QStringList downloads(const test::FakeClient &client)
{
    QStringList ids;
    for (const auto &call : client.calls(ClientOp::downloadMedia))
        ids.append(call.args.value(0));
    return ids;
}

TEST_F(AttachmentModelTest, ADownloadedFileIsCachedByItsIdentifierAndServedAgainWithoutTheNetwork)
{
    PMAppModel &m = started();
    client->answer(ClientOp::downloadMedia, QByteArray("full picture"));
    const auto photo = media("image/jpeg", "full-1", "key-1", "thumb-1", "tkey-1");

    const QString path = fileFor(m, photo, false);
    EXPECT_EQ(QFileInfo(path).dir().path(), mediaDirectory());
    EXPECT_EQ(QFileInfo(path).fileName(),
              PMCacheStore::cacheFileKey(QStringLiteral("full-1")) + QStringLiteral(".jpg"));
    EXPECT_EQ(test::contentsOf(path), QByteArray("full picture"));
    EXPECT_EQ(test::modeOf(path), 0600);

    EXPECT_EQ(fileFor(m, photo, false), path);
    EXPECT_EQ(downloads(*client), QStringList{QStringLiteral("full-1")});

    // The thumbnail is an entry of its own.
    client->answer(ClientOp::downloadMedia, QByteArray("small"));
    const QString thumbnail = fileFor(m, photo, true);
    EXPECT_NE(thumbnail, path);
    EXPECT_EQ(test::contentsOf(thumbnail), QByteArray("small"));
    EXPECT_EQ(downloads(*client),
              (QStringList{QStringLiteral("full-1"), QStringLiteral("thumb-1")}));
}

TEST_F(AttachmentModelTest, CachedAttachmentsOpenWithoutAClient)
{
    {
        PMAppModel &m = started();
        client->answer(ClientOp::downloadMedia, QByteArray("report"));
        fileFor(m, media("application/pdf", "doc-1", "k"), false);
    }
    // A later run that has no session (never paired again, or offline before its client
    // exists): the cached file still opens; only a download needs the client.
    auto recorder = std::make_shared<test::RecordingOpener>();
    adjustEnvironment = [recorder](PMAppEnvironment &env) { env.opener = recorder; };
    PMAppModel &offline = makeModel();
    ASSERT_FALSE(offline.client());
    drive(offline.openAttachment(media("application/pdf", "doc-1", "k")));
    ASSERT_EQ(recorder->launched.size(), 1);
    EXPECT_EQ(test::contentsOf(recorder->launched.first()), QByteArray("report"));
    EXPECT_FALSE(offline.hasErrorMessage());

    // Not cached: "Not connected".
    const auto failure = failureFor(offline, media("application/pdf", "doc-2", "k"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(describeError(failure), QStringLiteral("Not connected"));
    // The bytes a message carries need no client either.
    EXPECT_EQ(
        test::contentsOf(fileFor(offline, media("image/png", "", "", "", "", "inline"), false)),
        QByteArray("inline"));
}

TEST_F(AttachmentModelTest, CandidatesAreTriedInOrderAndInlineBytesAreTheLastResort)
{
    PMAppModel &m = started();
    const QByteArray inlineBytes("tiny preview");
    const QString inlineName =
        PMCacheStore::cacheFileKey(AttachmentFiles::inlineMediaKey(inlineBytes)) +
        QStringLiteral(".png");

    // Thumbnail preferred with inline bytes: nothing is downloaded.
    const auto withInline = media("image/png", "full", "fk", "thumb", "tk", inlineBytes);
    const QString preview = fileFor(m, withInline, true);
    EXPECT_EQ(QFileInfo(preview).fileName(), inlineName);
    EXPECT_EQ(test::contentsOf(preview), inlineBytes);
    EXPECT_EQ(client->count(ClientOp::downloadMedia), 0);

    // The full file wanted: downloaded; when both copies fail, the inline bytes, after one line.
    client->fail(ClientOp::downloadMedia, MediaError::downloadFailed(404));
    client->fail(ClientOp::downloadMedia,
                 GMTransportError::fromReply(QNetworkReply::HostNotFoundError));
    log.clear();
    EXPECT_EQ(fileFor(m, withInline, false), preview);
    EXPECT_EQ(downloads(*client), (QStringList{QStringLiteral("full"), QStringLiteral("thumb")}));
    EXPECT_EQ(
        log.countStartingWith(QStringLiteral("Media download failed (falling back to inline): ")),
        1);
    EXPECT_TRUE(log.contains(LogCategory::network, LogLevel::error,
                             QStringLiteral("Media download failed (falling back to inline): A "
                                            "server with that host name could not be found.")));

    // Only a thumbnail on the service: it is what the full file request gets.
    client->answer(ClientOp::downloadMedia, QByteArray("thumb only"));
    EXPECT_EQ(test::contentsOf(fileFor(m, media("image/png", "", "", "t2", "tk2"), false)),
              QByteArray("thumb only"));
    EXPECT_EQ(downloads(*client).last(), QStringLiteral("t2"));

    // Identifiers without keys and nothing inline: the phone must fetch it first.
    const auto noKeys = failureFor(m, media("image/png", "full", "", "thumb", ""));
    EXPECT_TRUE(QString(describeError(noKeys)).startsWith(QStringLiteral("Attachment isn't")));
    // Every copy failed and nothing inline: the last error.
    client->fail(ClientOp::downloadMedia, MediaError::downloadFailed(500));
    EXPECT_EQ(describeError(failureFor(m, media("image/png", "f3", "k3"))),
              QStringLiteral("Download failed with status code 500"));
}

TEST_F(AttachmentModelTest, ATypeIsFoundForTheFileNameEvenWithoutAMimeType)
{
    PMAppModel &m = started();
    auto byFormat = media("", "clip", "k");
    byFormat.set_format(conversations::VIDEO_MP4);
    client->answer(ClientOp::downloadMedia, QByteArray("movie"));
    EXPECT_TRUE(fileFor(m, byFormat, false).endsWith(QStringLiteral(".mp4")));

    auto unknown = media("", "blob", "k");
    unknown.set_format(conversations::MediaFormats(9999));
    client->answer(ClientOp::downloadMedia, QByteArray("bytes"));
    EXPECT_TRUE(fileFor(m, unknown, false).endsWith(QStringLiteral(".bin")));
}

TEST_F(AttachmentModelTest, WhenTheCacheCannotWriteAPrivateTemporaryFileIsUsed)
{
    // A file where the cache's folder should be: the cache can write nothing.
    PrivateFiles::writeAtomically(storageDirectory() + QStringLiteral("/Cache"), "in the way");
    PMAppModel &m = started();
    client->answer(ClientOp::downloadMedia, QByteArray("picture"));
    const QString path = fileFor(m, media("image/png", "p1", "k"), false);
    const QString temporary = storageDirectory() + QStringLiteral("/Temporary");
    EXPECT_EQ(QFileInfo(path).dir().path(), temporary);
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("pm-")));
    EXPECT_TRUE(path.endsWith(QStringLiteral(".png")));
    EXPECT_EQ(test::contentsOf(path), QByteArray("picture"));
    EXPECT_EQ(test::modeOf(path), 0600);
    EXPECT_EQ(test::modeOf(temporary), 0700);

    // And when even that cannot be written: the inline path reports the failure.
    PrivateFiles::writeAtomically(temporary + QStringLiteral("-blocked"), "x");
    auto env = environment();
    env.temporaryDirectory = temporary + QStringLiteral("-blocked/sub");
    PMAppModel blocked(env);
    try {
        drive(blocked.attachmentFilePath(media("image/png", "", "", "", "", "inline"), true));
        ADD_FAILURE() << "no failure";
    } catch (const PrivateFileError &) {
    }
}

TEST_F(AttachmentModelTest, OpeningShowsLaunchableFilesAndReportsFailures)
{
    auto recorder = std::make_shared<test::RecordingOpener>();
    adjustEnvironment = [recorder](PMAppEnvironment &env) { env.opener = recorder; };
    PMAppModel &m = started();

    client->answer(ClientOp::downloadMedia, QByteArray("%PDF-1.4"));
    drive(m.openAttachment(media("application/pdf", "pdf", "k")));
    ASSERT_EQ(recorder->launched.size(), 1);
    EXPECT_TRUE(recorder->launched.first().endsWith(QStringLiteral(".pdf")));

    // A launcher from the other side is shown in the file manager, never run.
    client->answer(ClientOp::downloadMedia, QByteArray("[Desktop Entry]\nExec=sh -c evil\n"));
    drive(m.openAttachment(media("application/x-desktop", "launcher", "k")));
    EXPECT_EQ(recorder->launched.size(), 1);
    ASSERT_EQ(recorder->revealed.size(), 1);
    // Also when it claims to be a picture.
    client->answer(ClientOp::downloadMedia, QByteArray("[Desktop Entry]\nExec=sh -c evil\n"));
    drive(m.openAttachment(media("image/jpeg", "disguised", "k")));
    EXPECT_EQ(recorder->launched.size(), 1);
    EXPECT_EQ(recorder->revealed.size(), 2);
    EXPECT_FALSE(m.hasErrorMessage());

    // A file the desktop cannot open: the user reads why, and where the file is, under its own
    // name (the cache's is a hash), kept as privately as the cache keeps it.
    recorder->launchSucceeds = false;
    log.clear();
    client->answer(ClientOp::downloadMedia, QByteArray("GIF89a"));
    conversations::MediaContent gif = media("image/gif", "gif", "k");
    gif.set_medianame("party.gif");
    drive(m.openAttachment(gif));
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Desktop open failed url=")), 1);
    ASSERT_EQ(recorder->launched.size(), 2);
    const QString kept = storageDirectory() + QStringLiteral("/Cache/Attachments");
    const auto notOpened = [](const QString &name, const QString &path) {
        return QStringLiteral("\u201C") + name +
               QStringLiteral("\u201D could not be opened: no application on this computer "
                              "opens this kind of file. It is saved at ") +
               path;
    };
    EXPECT_EQ(m.errorMessage(),
              notOpened(QStringLiteral("party.gif"), kept + QStringLiteral("/party.gif")));
    EXPECT_EQ(test::contentsOf(kept + QStringLiteral("/party.gif")), QByteArray("GIF89a"));
    EXPECT_EQ(test::modeOf(kept + QStringLiteral("/party.gif")), 0600);
    EXPECT_EQ(test::modeOf(kept), 0700);
    m.clearErrorMessage();

    // Opened again: the same file. Another file of the same name: a name of its own beside it.
    // No name: "Attachment". A name that is a path, or one the desktop would run, is not used.
    const struct
    {
        const char *mediaID;
        std::string mediaName;
        QByteArray bytes;
        QString shownName;
        QString savedAs; // empty: the cache's file
    } cases[] = {
        {"gif", "party.gif", "GIF89a", "party.gif", "party.gif"},
        {"gif2", "party.gif", "GIF89a!", "party.gif", "party (2).gif"},
        {"gif3", "", "GIF89a?", "Attachment", "Attachment.gif"},
        {"gif4", "../../party.gif", "GIF89a.", "../../party.gif", ""},
        {"gif5", "run.desktop", "GIF89a:", "run.desktop", ""},
        {"gif6", ".hidden.gif", "GIF89a;", ".hidden.gif", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mediaID);
        // The first one is in the cache already.
        if (qstrcmp(c.mediaID, "gif") != 0)
            client->answer(ClientOp::downloadMedia, c.bytes);
        conversations::MediaContent attachment = media("image/gif", c.mediaID, "k");
        attachment.set_medianame(c.mediaName);
        drive(m.openAttachment(attachment));
        const QString path =
            c.savedAs.isEmpty() ? recorder->launched.last() : kept + QLatin1Char('/') + c.savedAs;
        EXPECT_EQ(m.errorMessage(), notOpened(c.shownName, path));
        EXPECT_EQ(test::contentsOf(path), c.bytes);
        m.clearErrorMessage();
    }
    EXPECT_EQ(QDir(kept).entryList(QDir::Files | QDir::Hidden).size(), 3);

    client->fail(ClientOp::downloadMedia, MediaError::downloadFailed(403));
    drive(m.openAttachment(media("image/gif", "gone", "k")));
    const QString text =
        QStringLiteral("Failed to download media: Download failed with status code 403");
    EXPECT_EQ(m.errorMessage(), text);
    EXPECT_TRUE(log.contains(LogCategory::media, LogLevel::error, text));
}

// A download still under way when the session ends (logout, or the service ending it) writes
// nothing of the ended session anywhere and opens nothing, and no error is shown for it.
TEST_F(AttachmentModelTest, ADownloadThatOutlivesItsSessionLeavesNothingBehind)
{
    for (const bool byLogout : {true, false}) {
        SCOPED_TRACE(byLogout ? "logout" : "invalidation");
        auto recorder = std::make_shared<test::RecordingOpener>();
        adjustEnvironment = [recorder](PMAppEnvironment &env) { env.opener = recorder; };
        PMAppModel &m = started();
        client->answer(ClientOp::downloadMedia, QByteArray("decrypted picture"), 5s);
        auto opening = test::startShared(m.openAttachment(media("image/png", "p1", "k")));
        advance(1s);
        ASSERT_TRUE(test::runUntil([&] { return client->inFlight() == 1; }));
        if (byLogout)
            drive(m.logout(), 1ms, 1ms);
        else
            drive(m.invalidateSession(QStringLiteral("Expired.")), 1ms, 1ms);
        const std::optional<QString> shown = m.errorMessage();

        advance(10s);
        ASSERT_TRUE(test::runUntil([&] { return opening->done; }));
        test::settleEvents(20);
        EXPECT_TRUE(recorder->launched.isEmpty());
        EXPECT_TRUE(recorder->revealed.isEmpty());
        EXPECT_EQ(m.errorMessage(), shown);
        EXPECT_FALSE(QFileInfo::exists(storageDirectory() + QStringLiteral("/Cache")));
        EXPECT_TRUE(QDir(storageDirectory() + QStringLiteral("/Temporary"))
                        .entryList(QDir::Files | QDir::Hidden)
                        .isEmpty());
        TearDown();
        QDir(storageDirectory()).removeRecursively();
    }
}

} // namespace
} // namespace palomet
