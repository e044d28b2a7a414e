/*
 * Exercises the PrivateFiles helpers on a real folder: writing, copying, creating, reading,
 * looking up and removing. The tests set up files, links or modes with plain Qt calls, run a
 * helper, then check bytes, permission bits and folder listings independently of it. Refusals are
 * expected as PrivateFileError, while a missing file is an ordinary answer for reading, lookup and
 * removal. After a refused write or copy the tests also look at what was there before, since a
 * throw that had already damaged the old file would be just as bad.
 */
#include "PlatformTestSupport.h"

#include "PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using test::contentsOf;
using test::modeOf;

// Google Test builds a new fixture for each test, so the folder starts empty and file names can be
// reused between tests. QTemporaryDir deletes it with its contents when the fixture goes.
class PrivateFilesTest : public ::testing::Test
{
protected:
    QString path(const QString &relative) const { return dir.filePath(relative); }
    QTemporaryDir dir;
};

TEST_F(PrivateFilesTest, WritesA0600FileInNew0700DirectoriesWhateverTheUmask)
{
    // A umask of 0 takes no bits away, so the modes seen below come from the helper itself. Under
    // 077 a file created as 0666 would also end up 0600 and the test would prove nothing.
    test::ScopedUmask permissive(0);
    const QString file = path(QStringLiteral("a/b/secret.json"));
    PrivateFiles::writeAtomically(file, "one");

    EXPECT_EQ(contentsOf(file), "one");
    EXPECT_EQ(modeOf(file), 0600);
    // Both new levels are checked, because a helper could make the last folder private and leave
    // its parent open.
    EXPECT_EQ(modeOf(path(QStringLiteral("a"))), 0700);
    EXPECT_EQ(modeOf(path(QStringLiteral("a/b"))), 0700);
}

TEST_F(PrivateFilesTest, ReplacesAnOpenFileAndTightensItsMode)
{
    const QString file = path(QStringLiteral("data.pb"));
    {
        // The inner scope closes the file, so its bytes are on disk before the reader opens it.
        // The permissions add up to 0604, which the replacement must not inherit.
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old contents");
        old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                           QFileDevice::ReadOther);
    }
    // A reader that opened the old file keeps reading the old bytes: the file is replaced, not
    // rewritten in place.
    QFile reader(file);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));

    PrivateFiles::writeAtomically(file, "new");

    EXPECT_EQ(reader.readAll(), "old contents");
    EXPECT_EQ(contentsOf(file), "new");
    EXPECT_EQ(modeOf(file), 0600);
    // Hidden entries are counted too, so a temporary file with a leading dot would raise the count
    // above the one expected data.pb.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary file is left behind";
}

TEST_F(PrivateFilesTest, AnExistingDirectoryIsMadePrivate)
{
    const QString sub = path(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(sub));
    // These flags add up to 0705. The folder already exists, so creating it is not enough: its
    // mode has to be changed to reach 0700.
    QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                   QFileDevice::ExeOther);
    PrivateFiles::makeDirectory(sub);
    EXPECT_EQ(modeOf(sub), 0700);
}

TEST_F(PrivateFilesTest, AFailedWriteLeavesTheOldFileAndNoLeftovers)
{
    const QString file = path(QStringLiteral("keep.json"));
    PrivateFiles::writeAtomically(file, "kept");
    // The parent of the second target is a file: nothing can be created under it.
    EXPECT_THROW(PrivateFiles::writeAtomically(file + QStringLiteral("/x"), "lost"),
                 PrivateFileError);
    // The target is a directory: the final rename fails after the data was written aside.
    const QString directory = path(QStringLiteral("occupied"));
    // A rename cannot put a regular file over a directory, which makes the last step fail without
    // needing special permissions.
    ASSERT_TRUE(QDir().mkpath(directory + QStringLiteral("/inside")));
    EXPECT_THROW(PrivateFiles::writeAtomically(directory, "lost"), PrivateFileError);

    EXPECT_EQ(contentsOf(file), "kept");
    // The folder listed here is the parent of the occupied directory, where a file written beside
    // that target would show up.
    for (const QString &name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(PrivateFiles::isTemporaryFileName(name)) << name.toStdString();
}

TEST_F(PrivateFilesTest, CopyReplacesTheDestinationAndNeedsASource)
{
    const QString source = path(QStringLiteral("src/auth_data.json"));
    const QString target = path(QStringLiteral("group/auth_data.json"));
    PrivateFiles::writeAtomically(source, "fresh");
    // The old text is longer than the new one on purpose: writing over it in place without
    // truncating would leave "fresh copy".
    PrivateFiles::writeAtomically(target, "stale copy");

    PrivateFiles::copyAtomically(source, target);
    EXPECT_EQ(contentsOf(target), "fresh");
    EXPECT_EQ(modeOf(target), 0600);

    // A missing source must be noticed before the target is given up, so the earlier copy is still
    // there afterwards.
    EXPECT_THROW(PrivateFiles::copyAtomically(path(QStringLiteral("src/missing")), target),
                 PrivateFileError);
    EXPECT_EQ(contentsOf(target), "fresh");
}

// New files for a recorder or a copy: 0600 whatever the umask, and never through anything that
// was already at the path (a link placed there would lead the bytes elsewhere).
TEST_F(PrivateFilesTest, NewFilesAre0600AndNeverFollowWhatIsAlreadyThere)
{
    test::ScopedUmask permissive(0);
    // 204800 bytes, with different first and last bytes, so a copy that stops early or loses an
    // end is noticed. Copying in 64 KiB pieces, for instance, would take four rounds, the last one
    // partial.
    QByteArray big(200 * 1024, 'p');
    big[0] = 'x';
    big[big.size() - 1] = 'y';
    const QString source = path(QStringLiteral("source.jpg"));
    {
        QFile out(source);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(big);
    }
    PrivateFiles::createNew(path(QStringLiteral("voice.m4a")));
    EXPECT_EQ(modeOf(path(QStringLiteral("voice.m4a"))), 0600);
    EXPECT_EQ(contentsOf(path(QStringLiteral("voice.m4a"))), QByteArray());
    PrivateFiles::copyToNew(source, path(QStringLiteral("pick.jpg")));
    EXPECT_EQ(modeOf(path(QStringLiteral("pick.jpg"))), 0600);
    EXPECT_EQ(contentsOf(path(QStringLiteral("pick.jpg"))), big);

    const QString target = path(QStringLiteral("elsewhere"));
    // The link dangles on purpose. An open that follows it with O_CREAT would bring the file
    // "elsewhere" into being, which is checked after the calls.
    ASSERT_TRUE(QFile::link(target, path(QStringLiteral("planted"))));
    const struct
    {
        const char *name;
        std::function<void()> call;
    } refused[] = {
        {"create over a link", [&] { PrivateFiles::createNew(path(QStringLiteral("planted"))); }},
        {"copy over a link",
         [&] { PrivateFiles::copyToNew(source, path(QStringLiteral("planted"))); }},
        {"create over a file", [&] { PrivateFiles::createNew(path(QStringLiteral("pick.jpg"))); }},
        {"copy of nothing",
         [&] { PrivateFiles::copyToNew(path("missing"), path(QStringLiteral("new.jpg"))); }},
    };
    // The lambdas capture locals by reference, so they have to run inside this test. The name
    // tells which case did not throw.
    for (const auto &c : refused) {
        EXPECT_THROW(c.call(), PrivateFileError) << c.name;
    }
    EXPECT_FALSE(QFile::exists(target));
    // A copy without a source must not leave an empty destination behind, and the refused create
    // must not have truncated pick.jpg.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("new.jpg"))));
    EXPECT_EQ(contentsOf(path(QStringLiteral("pick.jpg"))), big);
}

TEST_F(PrivateFilesTest, ReadDistinguishesMissingFromUnreadable)
{
    EXPECT_FALSE(PrivateFiles::read(path(QStringLiteral("none")), 100).has_value());

    const QString file = path(QStringLiteral("big"));
    PrivateFiles::writeAtomically(file, QByteArray(101, 'x'));
    // The limit is inclusive: 101 bytes are refused at 100 and returned whole at 101. Too large is
    // an error, not a shortened result.
    EXPECT_THROW(PrivateFiles::read(file, 100), PrivateFileError);
    EXPECT_EQ(PrivateFiles::read(file, 101).value().size(), 101);

    EXPECT_THROW(PrivateFiles::read(dir.path(), 100), PrivateFileError) << "a directory";
}

TEST_F(PrivateFilesTest, OwnFilesAreReadWithoutFollowingALinkAndEntriesAreWhatIsThere)
{
    const QString file = path(QStringLiteral("record.json"));
    PrivateFiles::writeAtomically(file, "mine");
    const QString link = path(QStringLiteral("planted.json"));
    ASSERT_TRUE(QFile::link(file, link));
    EXPECT_EQ(PrivateFiles::readOwn(file, 100).value(), "mine");
    EXPECT_FALSE(PrivateFiles::readOwn(path(QStringLiteral("none")), 100).has_value());
    EXPECT_THROW(PrivateFiles::readOwn(link, 100), PrivateFileError);
    EXPECT_EQ(PrivateFiles::read(link, 100).value(), "mine") << "read() follows, as before";

    using PrivateFiles::Entry;
    const QString dangling = path(QStringLiteral("dangling"));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("nowhere")), dangling));
    const QString folderLink = path(QStringLiteral("folder-link"));
    ASSERT_TRUE(QFile::link(dir.path(), folderLink));
    EXPECT_EQ(PrivateFiles::entryAt(file), Entry::file);
    EXPECT_EQ(PrivateFiles::entryAt(dir.path()), Entry::directory);
    EXPECT_EQ(PrivateFiles::entryAt(link), Entry::link);
    // The entry itself is classified, not what it points to: a dangling link is not missing, and a
    // link to a folder is not a directory.
    EXPECT_EQ(PrivateFiles::entryAt(dangling), Entry::link);
    EXPECT_EQ(PrivateFiles::entryAt(folderLink), Entry::link);
    EXPECT_EQ(PrivateFiles::entryAt(path(QStringLiteral("none"))), Entry::missing);
    // Here the system reports ENOTDIR rather than ENOENT, since a parent is a regular file. Both
    // count as missing.
    EXPECT_EQ(PrivateFiles::entryAt(file + QStringLiteral("/under-a-file")), Entry::missing);
}

TEST_F(PrivateFilesTest, RemovesOnlyLeftoverTemporaryFiles)
{
    // The first two names end in ".part-" and six letters or digits, so they go. The others stay:
    // one has no such ending, "1" is too short and "abcdefg" has seven characters. That gives 2
    // removed and 3 left.
    for (const char *name : {"conversations.pb.part-Ab12Cd", "x.part-000000", "keep.pb",
                             "keep.part-1", "keep.part-abcdefg"}) {
        QFile file(path(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(PrivateFiles::removeStaleTemporaryFiles(dir.path()), 2);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3);
    EXPECT_EQ(PrivateFiles::removeStaleTemporaryFiles(path(QStringLiteral("absent"))), 0);

    PrivateFiles::remove(path(QStringLiteral("keep.pb")));
    PrivateFiles::remove(path(QStringLiteral("keep.pb"))); // missing: no error
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("keep.pb"))));
}

// A failure names the path in its description and carries the system's reason on its own, so
// that what is shown to the user never has to be cut out of the description.
TEST_F(PrivateFilesTest, AFailureCarriesTheSystemsReasonApartFromThePath)
{
    // The path itself contains ": " twice, so splitting the description at a colon would give a
    // piece of the path instead of the reason.
    const QString missing = path(QStringLiteral("gone: really/source: x.jpg"));
    try {
        PrivateFiles::copyToNew(missing, path(QStringLiteral("copy.jpg")));
        FAIL() << "copied a file that is not there";
    } catch (const PrivateFileError &error) {
        EXPECT_EQ(error.reason(), "No such file or directory");
        EXPECT_NE(std::string(error.what()).find("source: x.jpg"), std::string::npos)
            << error.what();
    }
}

} // namespace
} // namespace palomet
