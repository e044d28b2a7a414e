// The folder of unsent voice messages as the next start finds it: whatever a crash, a full disk
// or a hand left there, loading offers exactly the sound pairs of recording and record, drops the
// rest with a log line that names no conversation, follows no link and never throws.
#include "AppTestSupport.h"
#include "LogCapture.h"

#include "PrivateFiles.h"
#include "UnsentVoiceFolder.h"
#include "UnsentVoiceRecord.h"

#include "../platform/PlatformTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace palomet {
namespace {

// Builds the folder of unsent voice messages by hand below a temporary directory, runs the real
// UnsentVoiceFolder on it and judges the outcome three ways: by what load() returns, by the names
// left on disk and by the captured log. The fixture makes only the temporary directory, so a test
// creates the folder itself before it puts files there, or leaves it missing on purpose. The table
// of damaged folders hands the fixture to a function per case, which spoils the entry of
// recordingA while the pair of recordingB stays sound as the control.
class UnsentVoiceFolderTest : public ::testing::Test
{
public:
    // The table's cases prepare the folder through these.
    inline static const QString recordingA = QStringLiteral("voice-AAAA-1.m4a");
    inline static const QString recordingB = QStringLiteral("voice-BBBB-2.m4a");

    QString folderPath() const { return dir.filePath(QStringLiteral("Quorlin/Unsent")); }
    QString at(const QString &name) const { return QDir(folderPath()).filePath(name); }
    // Needs the folder to exist, since opening a file makes no directories. A failed ASSERT
    // returns from this helper only: the test is marked as failed, but its caller runs on.
    void put(const QString &name, const QByteArray &bytes)
    {
        QFile out(at(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << name.toStdString();
        out.write(bytes);
    }
    // A recording with a sound record.
    void putKept(const QString &name, const char *conversationID, std::int64_t keptAt)
    {
        put(name, "audio of " + name.toUtf8());
        put(UnsentVoiceRecords::recordFileName(name),
            UnsentVoiceRecords::encode({QString::fromUtf8(conversationID), keptAt}));
    }
    QStringList names() const
    {
        // Hidden and System bring in dot files and dangling links too, so a leftover of such a
        // kind cannot go unnoticed. Sorting by name puts a recording before its record, the order
        // the comparisons rely on.
        return QDir(folderPath())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    }

    QTemporaryDir dir;
    test::LogCapture log;
};

TEST_F(UnsentVoiceFolderTest, KeepMovesTheRecordingInPrivatelyAndRemoveTakesRecordAndFile)
{
    // The upper-case ending is deliberate: the kept file is expected to end in ".m4a".
    const QString source = dir.filePath(QStringLiteral("voice-from-recorder.M4A"));
    QFile out(source);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("aac");
    // Closing flushes the buffered bytes, so that keep() finds "aac" on disk and not an empty
    // file.
    out.close();

    UnsentVoiceFolder folder(folderPath());
    const QString kept = test::await(folder.keep(source, QStringLiteral("conv-1"), 1700000000123));
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_TRUE(folder.holds(kept));
    EXPECT_FALSE(folder.holds(source));
    EXPECT_TRUE(kept.endsWith(QStringLiteral(".m4a")));
    EXPECT_EQ(test::contentsOf(kept), "aac");
    // The folder did not exist before keep(), so these are the modes keep() gave: owner only, for
    // the folder, the recording and the record.
    EXPECT_EQ(test::modeOf(folderPath()), 0700);
    EXPECT_EQ(test::modeOf(kept), 0600);
    const QString record = kept + QStringLiteral(".json");
    EXPECT_EQ(test::modeOf(record), 0600);
    // Compared byte for byte: the time has to be written with all its digits, as 1700000000123,
    // not rounded or in exponent form.
    EXPECT_EQ(test::contentsOf(record), R"({"conversationID":"conv-1","keptAt":1700000000123})");

    // A source that cannot be read: nothing new in the folder.
    EXPECT_THROW(test::await(folder.keep(dir.filePath(QStringLiteral("gone.m4a")),
                                         QStringLiteral("conv-1"), 1)),
                 PrivateFileError);
    // The recording and the record of the first keep(); the failed one added neither.
    EXPECT_EQ(names().size(), 2);

    folder.remove(kept);
    EXPECT_TRUE(names().isEmpty());
    test::await(folder.removeAll());
    EXPECT_FALSE(QFileInfo::exists(folderPath()));
}

TEST_F(UnsentVoiceFolderTest, WhatCannotBeOfferedIsDroppedWithALogLine)
{
    // One path in two roles: a plain file in the cases that link a record or recording to it, a
    // directory in the case that moves the whole folder away.
    const QString outside = dir.filePath(QStringLiteral("outside"));
    struct Case
    {
        const char *what;
        std::function<void(UnsentVoiceFolderTest &)> prepare;
        // What a log line says about it (empty: nothing is logged).
        const char *logged;
        // Whether the sound pair beside it (recordingB, conversation "conv-b") is still offered.
        bool folderRead = true;
    };
    // Makes the preparation for a sound recording with the given bytes as its record. The bytes
    // are captured by value because the returned function runs long after this call has ended.
    const auto record = [](const QByteArray &bytes) {
        return [bytes](UnsentVoiceFolderTest &t) {
            t.put(recordingA, "audio");
            t.put(UnsentVoiceRecords::recordFileName(recordingA), bytes);
        };
    };
    // The expected texts are fragments, matched anywhere in the log. Damaged records name
    // "conv-secret" where they can, so that a log line quoting a record's content would show up in
    // the check for "conv-". The time too large is 2^64 - 1, beyond what a signed 64-bit integer
    // holds.
    const Case cases[] = {
        {"a record that is not JSON", record("{\"conversationID\":\"conv-secret\","),
         "its record is damaged (The record is not valid JSON.)"},
        {"a record that is an array", record("[1]"), "The record is not a JSON object."},
        {"a record without conversation", record(R"({"keptAt":1})"),
         "The record names no conversation."},
        {"an empty conversation", record(R"({"conversationID":"","keptAt":1})"),
         "The record names no conversation."},
        {"a conversation that is no text", record(R"({"conversationID":7,"keptAt":1})"),
         "The record names no conversation."},
        {"no time", record(R"({"conversationID":"conv-secret"})"), "has no \"keptAt\""},
        {"a negative time", record(R"({"conversationID":"conv-secret","keptAt":-1})"),
         "out of range"},
        {"a time that is no integer", record(R"({"conversationID":"conv-secret","keptAt":1.5})"),
         "is not an integer"},
        {"a time too large",
         record(R"({"conversationID":"conv-secret","keptAt":18446744073709551615})"),
         "out of range"},
        {"an empty record", record(""), "not valid JSON"},
        {"a record too large", record(QByteArray(70 * 1024, ' ')), "its record is damaged"},
        {"a record without its recording",
         [](UnsentVoiceFolderTest &t) {
             t.put(UnsentVoiceRecords::recordFileName(recordingA),
                   UnsentVoiceRecords::encode({QStringLiteral("conv-secret"), 5}));
         },
         "its recording is missing"},
        {"a recording without its record",
         [](UnsentVoiceFolderTest &t) { t.put(recordingA, "audio"); },
         "an unsent voice message without a record"},
        {"a record that is a link to a sound record outside",
         [outside](UnsentVoiceFolderTest &t) {
             // Both the recording and the link's target are sound, so the link itself is the only
             // reason to refuse this pair.
             t.put(recordingA, "audio");
             QFile out(outside);
             ASSERT_TRUE(out.open(QIODevice::WriteOnly));
             out.write(UnsentVoiceRecords::encode({QStringLiteral("conv-secret"), 5}));
             out.close();
             ASSERT_TRUE(
                 QFile::link(outside, t.at(UnsentVoiceRecords::recordFileName(recordingA))));
         },
         "its record is not a file"},
        {"a recording that is a link to a file outside",
         [outside](UnsentVoiceFolderTest &t) {
             QFile out(outside);
             ASSERT_TRUE(out.open(QIODevice::WriteOnly));
             out.write("private");
             out.close();
             ASSERT_TRUE(QFile::link(outside, t.at(recordingA)));
             t.put(UnsentVoiceRecords::recordFileName(recordingA),
                   UnsentVoiceRecords::encode({QStringLiteral("conv-secret"), 5}));
         },
         "its recording is not a file"},
        {"a record that is a folder",
         [](UnsentVoiceFolderTest &t) {
             t.put(recordingA, "audio");
             ASSERT_TRUE(QDir().mkpath(t.at(UnsentVoiceRecords::recordFileName(recordingA))));
         },
         "its record is not a file"},
        {"a write a crash interrupted",
         [](UnsentVoiceFolderTest &t) {
             t.put(UnsentVoiceRecords::recordFileName(recordingA) + QStringLiteral(".part-Ab12Cd"),
                   "{\"conv");
         },
         "unfinished"},
        {"a file of another kind",
         [](UnsentVoiceFolderTest &t) { t.put(QStringLiteral("notes.json"), "{}"); },
         "which is no unsent voice message"},
        {"the folder is a link to a folder elsewhere",
         [outside](UnsentVoiceFolderTest &t) {
             // The sound pair moves along with the folder, so a load that followed the link would
             // find recordingB and offer it. The target's parent must exist before the rename.
             ASSERT_TRUE(QDir().mkpath(outside));
             ASSERT_TRUE(QDir().rename(t.folderPath(), outside + QStringLiteral("/Unsent")));
             ASSERT_TRUE(QFile::link(outside + QStringLiteral("/Unsent"), t.folderPath()));
         },
         "it is not a folder", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A link in the folder's place goes first: nothing is removed through it.
        QFile::remove(folderPath());
        QDir(folderPath()).removeRecursively();
        // The previous case may have left a file or a directory here; the call that does not fit
        // fails without effect.
        QFile::remove(outside);
        QDir(outside).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folderPath()));
        putKept(recordingB, "conv-b", 20);
        c.prepare(*this);
        // Taken after the preparation, which is what writes the outside file.
        const QByteArray outsideBefore = test::contentsOf(outside);
        // Leaves only the lines of the coming load for the checks below.
        log.clear();

        UnsentVoiceFolder folder(folderPath());
        // Declared outside the macro, which runs its statement in a block of its own.
        std::vector<UnsentVoiceFolder::Kept> kept;
        ASSERT_NO_THROW(kept = test::await(folder.load()));

        if (c.folderRead) {
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(kept[0].conversationID, QStringLiteral("conv-b"));
            EXPECT_EQ(kept[0].path, at(recordingB));
            EXPECT_EQ(kept[0].keptAt, 20);
            // Only the sound pair is left (a folder in the way stays, reported).
            QStringList left = names();
            // Excuses only the folder standing under the record's name. The recording beside it is
            // not excused: in that case too it must be gone.
            left.removeAll(UnsentVoiceRecords::recordFileName(recordingA));
            EXPECT_EQ(left,
                      (QStringList{recordingB, UnsentVoiceRecords::recordFileName(recordingB)}));
        } else {
            EXPECT_TRUE(kept.empty());
            // The two files are recordingB and its record, still whole where the link points.
            EXPECT_EQ(QDir(outside + QStringLiteral("/Unsent")).entryList(QDir::Files).size(), 2)
                << "nothing is removed through a link";
        }
        EXPECT_EQ(test::contentsOf(outside), outsideBefore) << "nothing outside is touched";
        EXPECT_TRUE(log.dump().contains(QString::fromUtf8(c.logged))) << log.dump().toStdString();
        // The prefix covers "conv-b" as well, so the sound pair's conversation must stay out of
        // the log too.
        EXPECT_FALSE(log.dump().contains(QStringLiteral("conv-"))) << log.dump().toStdString();
    }
}

TEST_F(UnsentVoiceFolderTest, LoadOrdersOldestFirstAndAnEmptyOrMissingFolderOffersNothing)
{
    // The same object loads before the folder exists and again after it is filled, so the second
    // load must read the disk anew.
    UnsentVoiceFolder folder(folderPath());
    EXPECT_TRUE(test::await(folder.load()).empty());
    EXPECT_FALSE(QFileInfo::exists(folderPath())) << "a load creates nothing";

    ASSERT_TRUE(QDir().mkpath(folderPath()));
    // Times 10, 30 and 20 are written in the order B, A, C. Oldest first gives B, C, A, which
    // differs from both the order of writing and the order of names (A, B, C). It also puts
    // "conv-2" between the two of "conv-1", so the order runs across conversations.
    putKept(recordingB, "conv-1", 10);
    putKept(recordingA, "conv-1", 30);
    putKept(QStringLiteral("voice-CCCC-3.ogg"), "conv-2", 20);
    const std::vector<UnsentVoiceFolder::Kept> kept = test::await(folder.load());
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].path, at(recordingB));
    EXPECT_EQ(kept[1].path, at(QStringLiteral("voice-CCCC-3.ogg")));
    EXPECT_EQ(kept[2].path, at(recordingA));
    // The log was not cleared in between, so this covers both loads: neither a missing folder nor
    // sound pairs are worth a line.
    EXPECT_TRUE(log.records().isEmpty()) << log.dump().toStdString();
}

} // namespace
} // namespace palomet
