// "auth_data.json": its exact form, its modes, and what loading accepts and refuses.
#include "AuthDataStore.h"
#include "AuthDataFileError.h"
#include "StalledThreadPool.h"
#include "TransportTestSupport.h"

#include "CryptoError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace palomet;
using namespace palomet::test;

namespace {

// The expected file, byte for byte: two-space indent, members in alphabetical order, each solidus
// escaped as \/ and no newline after the last brace. Being a raw string, it holds those
// backslashes as they stand. The refresh key's numbers are base64url without padding, while the
// other binary members are plain base64.
const char *const golden = R"({
  "browserNetwork": "Bugle",
  "browserSourceID": "src\/1",
  "browserUserID": 12345,
  "cookies": {
    "NID": "1",
    "SAPISID": "a\/b"
  },
  "destRegID": "A1B2C3D4-E5F6-4788-99AA-BBCCDDEEFF00",
  "mobileNetwork": "",
  "mobileSourceID": "",
  "mobileUserID": -7,
  "pairingID": "00000000-0000-4000-8000-000000000001",
  "pushKeys": {
    "auth": "d3d3d3d3d3d3d3d3d3d3dw==",
    "p256dh": "BGZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmY=",
    "url": "https:\/\/push.example\/wp\/abc"
  },
  "refreshKey": {
    "crv": "P-256",
    "d": "MzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzM",
    "kty": "EC",
    "x": "REREREREREREREREREREREREREREREREREREREREREQ",
    "y": "VVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVU"
  },
  "requestCrypto": {
    "aes_key": "ERERERERERERERERERERERERERERERERERERERERERE=",
    "hmac_key": "IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI="
  },
  "sessionID": "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
  "tachyonAuthToken": "+\/8AdG9r",
  "tachyonExpiry": "2026-03-01T12:34:56Z",
  "tachyonTTL": 86400000000,
  "webEncryptionKey": "AQID"
})";

// Every property set, matching `golden`.
AuthData fullAuthData()
{
    // The session ID, the request keys and the refresh key in `golden` come from here, since
    // nothing below sets them; a change to the fixed credentials must be carried into `golden`.
    AuthData auth = fixedAuthData();
    authentication::Device browser;
    browser.set_userid(12345);
    browser.set_sourceid("src/1");
    browser.set_network("Bugle");
    auth.setBrowser(browser);
    authentication::Device mobile;
    // The user ID alone is set, so `golden` has empty strings for the mobile's source ID and
    // network. The negative value shows that the ID is written signed.
    mobile.set_userid(-7);
    auth.setMobile(mobile);
    // The length is given because the third byte is zero: without it the array would end after two
    // bytes. The six bytes give both special characters of plain base64, "+" and "/", the latter
    // escaped in the file.
    auth.setTachyonAuthToken(QByteArray("\xfb\xff\x00tok", 6));
    // Three quarters of a second after a whole second: written as that second.
    auth.setTachyonExpiry(QDateTime(QDate(2026, 3, 1), QTime(12, 34, 56, 750), QTimeZone::utc()));
    // Too large for 32 bits, so a narrower type anywhere on the way to the file and back would
    // change it.
    auth.setTachyonTTL(86'400'000'000);
    // Given in lower case, while `golden` has it in upper case: the writer sets the case.
    auth.setDestRegID(QUuid(QStringLiteral("a1b2c3d4-e5f6-4788-99aa-bbccddeeff00")));
    auth.setPairingID(QUuid(QStringLiteral("00000000-0000-4000-8000-000000000001")));
    // Given out of order on purpose: `golden` lists NID before SAPISID.
    auth.setCookies({{"SAPISID", "a/b"}, {"NID", "1"}});
    auth.setWebEncryptionKey(QByteArray("\x01\x02\x03"));
    // The second value has the shape of an uncompressed P-256 point: the prefix byte 4 and two
    // coordinates of 32 bytes, 65 bytes in all.
    auth.setPushKeys(PushKeys{"https://push.example/wp/abc",
                              QByteArray(1, '\x04') + QByteArray(64, '\x66'),
                              QByteArray(16, '\x77')});
    return auth;
}

// A file that cannot be opened reads as empty, so a comparison with expected content fails instead
// of the helper.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE leaves the function with a plain return. A failure is recorded,
// but the calling test goes on.
void writeAll(const QString &path, const QByteArray &bytes)
{
    // Lets a test place a file in a store's directory before any save has created it.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

unsigned modeOf(const QString &path)
{
    // The word `struct` is needed, as the function stat() hides the type of the same name.
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        // No test expects mode 0, so a missing path fails the comparison.
        return 0;
    }
    // Drops the file type but keeps the set-ID and sticky bits: a regular file's 0100600 becomes
    // 0600, and an unexpected special bit would still show.
    return info.st_mode & 07777;
}

// The golden file with one member replaced (or removed when `value` is null).
QByteArray goldenWith(const char *key, const char *value)
{
    // `value` is JSON text, so a string needs its own quotes. The text "null" stores a JSON null,
    // whereas a null pointer removes the member; loading tells the two apart. A key that `golden`
    // lacks is added.
    nlohmann::json doc = nlohmann::json::parse(golden);
    if (value) {
        doc[key] = nlohmann::json::parse(value);
    } else {
        doc.erase(key);
    }
    // dump() without arguments writes one compact line with unescaped solidi, so these files also
    // differ from the saved form in layout.
    return QByteArray::fromStdString(doc.dump());
}

class AuthDataStoreTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(temp.isValid()); }
    // Names a path without creating it; the directory appears with the first save or writeAll().
    QString dir(const char *relative = "store") const { return temp.filePath(relative); }

    QTemporaryDir temp;
};

} // namespace

TEST_F(AuthDataStoreTest, WritesTheGoldenFormAndReadsItBack)
{
    const AuthDataStore store(dir());
    runTask(store.save(fullAuthData()));
    EXPECT_EQ(readAll(store.filePath()), QByteArray(golden));

    const std::shared_ptr<AuthData> loaded = store.load();
    ASSERT_TRUE(loaded);
    // Writing the loaded data again compares every member at once: one that loading dropped or
    // altered would change these bytes.
    EXPECT_EQ(loaded->serialized().toFileBytes(), QByteArray(golden));
    // The 750 ms given to the save are gone, so an expiry read back can be up to a second earlier
    // than the one set.
    EXPECT_EQ(loaded->tachyonExpiry(),
              QDateTime(QDate(2026, 3, 1), QTime(12, 34, 56), QTimeZone::utc()));
    EXPECT_EQ(loaded->cookies().value("SAPISID"), "a/b");
}

TEST_F(AuthDataStoreTest, MinimalCredentialsHoldOnlyTheRequiredMembers)
{
    const AuthDataStore store(dir());
    runTask(store.save(fixedAuthData()));
    const nlohmann::json doc = nlohmann::json::parse(readAll(store.filePath()).toStdString());
    std::vector<std::string> keys;
    for (const auto &item : doc.items()) {
        keys.push_back(item.key());
    }
    // The parsed object iterates in key order, so this compares which members exist, not their
    // order in the file. Unset optional members are left out, not written as null.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"cookies", "refreshKey", "requestCrypto", "sessionID"}));
    // No cookies still means an empty object, because loading refuses a file without this member.
    EXPECT_TRUE(doc["cookies"].is_object() && doc["cookies"].empty());
}

TEST_F(AuthDataStoreTest, FileIsPrivateInAPrivateDirectoryCreatedWithItsParents)
{
    const AuthDataStore store(dir("a/b/store"));
    runTask(store.save(fixedAuthData()));
    EXPECT_EQ(modeOf(store.filePath()), 0600u);
    EXPECT_EQ(modeOf(dir("a/b/store")), 0700u);
    // The topmost created parent is checked too: the private mode is not for the last directory
    // alone.
    EXPECT_EQ(modeOf(dir("a")), 0700u);

    // A file and directory left with wider modes are narrowed by the next save.
    ASSERT_EQ(::chmod(QFile::encodeName(store.filePath()).constData(), 0644), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir("a/b/store")).constData(), 0755), 0);
    runTask(store.save(fullAuthData()));
    EXPECT_EQ(modeOf(store.filePath()), 0600u);
    EXPECT_EQ(modeOf(dir("a/b/store")), 0700u);
}

TEST_F(AuthDataStoreTest, SavesInFlightLeaveTheNewestSnapshot)
{
    const AuthDataStore store(dir());
    AuthData auth = fixedAuthData();
    // The tasks are kept and awaited only after all twenty saves were asked for, so that they can
    // overlap.
    std::vector<QCoro::Task<void>> saves;
    for (int i = 0; i < 20; ++i) {
        auth.setCookie("generation", QString::number(i));
        saves.push_back(store.save(auth)); // the snapshot is taken here
    }
    // Changed after the last save was asked for: this value in the file would mean a save read the
    // live object instead of its snapshot.
    auth.setCookie("generation", "after");
    for (auto &save : saves) {
        runTask(std::move(save));
    }
    EXPECT_EQ(store.load()->cookies().value("generation"), "19");
}

TEST_F(AuthDataStoreTest, ARemovalOvertakesTheSavesAskedForBeforeIt)
{
    const AuthDataStore store(dir());
    runTask(store.save(fixedAuthData()));
    AuthData auth = fixedAuthData();
    std::vector<QCoro::Task<void>> saves;
    for (int i = 0; i < 5; ++i) {
        auth.setCookie("generation", QString::number(i));
        saves.push_back(store.save(auth));
    }
    QCoro::Task<void> removal = store.remove();
    for (auto &save : saves) {
        // A save that the removal overtakes still ends normally; its caller gets no error.
        EXPECT_NO_THROW(runTask(std::move(save)));
    }
    runTask(std::move(removal));
    EXPECT_FALSE(store.exists()) << "a save asked for before the removal brought the file back";
}

TEST_F(AuthDataStoreTest, OnAStalledDiskARemovalWaitsForTheSaveAndTheNextSessionsSaveFollows)
{
    const AuthDataStore store(dir());
    // Another store naming the directory, as the model's and the client's do.
    const AuthDataStore other(dir());
    runTask(store.save(fixedAuthData()));
    {
        StalledThreadPool disk;
        QCoro::Task<void> ending = store.save(fixedAuthData());
        QCoro::Task<void> removal = other.remove();
        // The disk has not been resumed yet, so the file of the earlier save must go within the
        // call to remove() itself. The wait concerns the save under way, which could otherwise
        // write the file again.
        EXPECT_FALSE(store.exists()) << "not removed at once";
        disk.resume();
        runTask(std::move(ending));
        runTask(std::move(removal));
    }
    EXPECT_FALSE(store.exists()) << "the save under way brought the file back";

    // The next session's first save, asked for while the removal waits, follows it.
    runTask(store.save(fixedAuthData()));
    AuthData next = fullAuthData();
    {
        StalledThreadPool disk;
        QCoro::Task<void> ending = store.save(fixedAuthData());
        QCoro::Task<void> removal = store.remove();
        // Three operations are now pending in the order save, remove, save, and the outcome must
        // be that of the last.
        QCoro::Task<void> starting = store.save(next);
        next.setCookie("NID", "changed after the snapshot");
        disk.resume();
        runTask(std::move(ending));
        runTask(std::move(removal));
        runTask(std::move(starting));
    }
    // This one comparison proves two things: the last save won, as the fixed credentials would
    // leave out most members, and its snapshot was kept, as NID is still "1".
    EXPECT_EQ(readAll(store.filePath()), QByteArray(golden));
}

TEST_F(AuthDataStoreTest, ExistsLoadAndRemoveWithoutAFile)
{
    const AuthDataStore store(dir());
    EXPECT_FALSE(store.exists());
    // No file is a normal state, told by a null pointer; exceptions are for files that exist but
    // cannot be used.
    EXPECT_EQ(store.load(), nullptr);
    EXPECT_NO_THROW(runTask(store.remove()));

    runTask(store.save(fixedAuthData()));
    EXPECT_TRUE(store.exists());
    runTask(store.remove());
    EXPECT_FALSE(store.exists());
    EXPECT_EQ(store.filePath(), dir() + "/auth_data.json");
}

TEST_F(AuthDataStoreTest, TemporaryCopiesACrashLeftBehindAreRemovedByLoadSaveAndRemove)
{
    // What a crash between QSaveFile's link and its rename leaves: a full copy of the
    // credentials under the temporary name, next to files that only look alike.
    const char *leftover = "auth_data.json.geiVqO";
    // Each name misses the temporary pattern in one way: a suffix of three characters, one of five
    // instead of six, one with a hyphen among its six, and a different beginning.
    const char *unrelated[] = {"auth_data.json.bak", "auth_data.json.geiVq",
                               "auth_data.json.ge-VqO", "xauth_data.json.geiVqO"};
    const std::function<void(const AuthDataStore &)> operations[] = {
        [](const AuthDataStore &store) { store.load(); },
        [](const AuthDataStore &store) { runTask(store.save(fixedAuthData())); },
        [](const AuthDataStore &store) { runTask(store.remove()); },
    };
    int round = 0;
    for (const auto &operation : operations) {
        SCOPED_TRACE(round);
        // Each round gets its own directory (store0, store1, store2), so no operation profits from
        // the clean-up of the one before.
        const AuthDataStore store(dir(QByteArray("store" + QByteArray::number(round++))));
        runTask(store.save(fullAuthData()));
        for (const char *name : unrelated)
            writeAll(QDir(store.directory()).filePath(name), golden);
        writeAll(QDir(store.directory()).filePath(leftover), golden);

        operation(store);
        EXPECT_FALSE(QFile::exists(QDir(store.directory()).filePath(leftover)));
        for (const char *name : unrelated)
            EXPECT_TRUE(QFile::exists(QDir(store.directory()).filePath(name))) << name;
    }
}

TEST_F(AuthDataStoreTest, AFailedSaveLeavesThePreviousFile)
{
    // The store's directory path runs through a file: nothing can be created there.
    writeAll(dir("blocker"), "x");
    // A path through a regular file fails for any user, root included, which a directory without
    // write permission would not.
    const AuthDataStore blocked(dir("blocker/store"));
    try {
        runTask(blocked.save(fixedAuthData()));
        // Without this, a save that threw nothing would pass unnoticed. The try block stands in
        // for EXPECT_THROW because the error's kind is checked too.
        ADD_FAILURE() << "save succeeded";
    } catch (const AuthDataFileError &error) {
        EXPECT_EQ(error.kind(), AuthDataFileError::Kind::fileSystem);
    }

    // A directory where the file should be: the rename fails, the old content stays.
    const AuthDataStore store(dir());
    runTask(store.save(fullAuthData()));
    const AuthDataStore occupied(dir("occupied"));
    // Creates a directory at the very path of the credentials file.
    QDir().mkpath(occupied.filePath());
    EXPECT_THROW(runTask(occupied.save(fixedAuthData())), AuthDataFileError);
    EXPECT_EQ(readAll(store.filePath()), QByteArray(golden));
}

TEST_F(AuthDataStoreTest, LoadingAcceptsWhatTheFormAllows)
{
    const AuthDataStore store(dir());
    struct Case
    {
        const char *name;
        QByteArray file;
        std::function<void(const AuthData &)> check;
    };
    // The user ID decides whether a device exists: without it the browser is absent although its
    // source ID and network remain, while a mobile with nothing but the ID is loaded.
    const Case cases[] = {
        {"null optional", goldenWith("destRegID", "null"),
         [](const AuthData &a) { EXPECT_FALSE(a.destRegID()); }},
        {"lower-case UUID", goldenWith("sessionID", R"("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0")"),
         [](const AuthData &a) {
             EXPECT_EQ(a.sessionID(),
                       QUuid(QStringLiteral("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}")));
         }},
        {"unknown member", goldenWith("futureKey", R"({"anything": [1, 2]})"),
         [](const AuthData &a) { EXPECT_TRUE(a.browser()); }},
        {"unescaped solidus", QByteArray(golden).replace("\\/", "/"),
         [](const AuthData &a) { EXPECT_EQ(a.cookies().value("SAPISID"), "a/b"); }},
        {"browser without user id", goldenWith("browserUserID", nullptr),
         [](const AuthData &a) { EXPECT_FALSE(a.browser()); }},
        {"mobile user id alone", QByteArray::fromStdString([] {
             nlohmann::json doc = nlohmann::json::parse(golden);
             doc.erase("mobileSourceID");
             doc.erase("mobileNetwork");
             // Differs from the -7 in `golden`, so the check sees this file's value.
             doc["mobileUserID"] = 99;
             return doc.dump();
         }()),
         [](const AuthData &a) {
             ASSERT_TRUE(a.mobile());
             EXPECT_EQ(a.mobile()->userid(), 99);
             EXPECT_EQ(a.mobile()->sourceid(), "");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(store.filePath(), c.file);
        const std::shared_ptr<AuthData> loaded = store.load();
        // Fatal, since the check below dereferences the pointer.
        ASSERT_TRUE(loaded);
        c.check(*loaded);
    }
}

TEST_F(AuthDataStoreTest, LoadingRefusesWhatTheFormForbidsAndKeepsTheFile)
{
    using Kind = AuthDataFileError::Kind;
    struct Case
    {
        const char *name;
        QByteArray file;
        Kind kind;
        // The member's place with dots between levels, as in "cookies.A"; empty when the document
        // as a whole is at fault.
        std::string path;
    };
    // A required member that is absent gives keyNotFound, and one that is null valueNotFound. A
    // value of the wrong JSON type is a typeMismatch, while one of the right type but unusable is
    // dataCorrupted: the TTL as text is the former, 1.5 and 9223372036854775808 (one above the
    // largest signed 64-bit number) the latter.
    const Case cases[] = {
        {"not JSON", "{\"cookies\": ", Kind::dataCorrupted, ""},
        {"not an object", "[1, 2]", Kind::typeMismatch, ""},
        {"cookies missing", goldenWith("cookies", nullptr), Kind::keyNotFound, "cookies"},
        {"cookies null", goldenWith("cookies", "null"), Kind::valueNotFound, "cookies"},
        {"cookie not text", goldenWith("cookies", R"({"A": 1})"), Kind::typeMismatch, "cookies.A"},
        {"session missing", goldenWith("sessionID", nullptr), Kind::keyNotFound, "sessionID"},
        {"UUID in braces", goldenWith("sessionID", R"("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}")"),
         Kind::dataCorrupted, "sessionID"},
        {"date with fraction", goldenWith("tachyonExpiry", R"("2026-03-01T12:34:56.5Z")"),
         Kind::dataCorrupted, "tachyonExpiry"},
        {"date with offset", goldenWith("tachyonExpiry", R"("2026-03-01T12:34:56+01:00")"),
         Kind::dataCorrupted, "tachyonExpiry"},
        {"impossible date", goldenWith("tachyonExpiry", R"("2026-02-30T12:34:56Z")"),
         Kind::dataCorrupted, "tachyonExpiry"},
        {"token not base64", goldenWith("tachyonAuthToken", R"("c2VjcmV0 dG9rZW4=")"),
         Kind::dataCorrupted, "tachyonAuthToken"},
        {"ttl as text", goldenWith("tachyonTTL", R"("86400000000")"), Kind::typeMismatch,
         "tachyonTTL"},
        {"ttl with fraction", goldenWith("tachyonTTL", "1.5"), Kind::dataCorrupted, "tachyonTTL"},
        {"ttl beyond 64 bits", goldenWith("tachyonTTL", "9223372036854775808"), Kind::dataCorrupted,
         "tachyonTTL"},
        {"key member missing", goldenWith("refreshKey", R"({"kty": "EC", "crv": "P-256"})"),
         Kind::keyNotFound, "refreshKey.d"},
        {"key not base64url",
         goldenWith("refreshKey", R"({"kty":"EC","crv":"P-256","d":"!!!!","x":"AAAA","y":"AAAA"})"),
         Kind::dataCorrupted, "refreshKey.d"},
        {"push keys without url", goldenWith("pushKeys", R"({"p256dh": "AA==", "auth": "AA=="})"),
         Kind::keyNotFound, "pushKeys.url"},
    };
    const AuthDataStore store(dir());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(store.filePath(), c.file);
        try {
            store.load();
            // Not fatal, so the remaining cases still run.
            ADD_FAILURE() << "loaded";
        } catch (const AuthDataFileError &error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
            EXPECT_EQ(error.codingPath(), c.path);
            // The description names members, never their values.
            EXPECT_EQ(std::string(error.what()).find("c2VjcmV0"), std::string::npos);
        }
        // A refused file stays byte for byte as it was; loading neither repairs nor deletes it.
        EXPECT_EQ(readAll(store.filePath()), c.file);
    }

    // A request key of the wrong length is the key form's own error.
    writeAll(
        store.filePath(),
        goldenWith("requestCrypto", R"({"aes_key": "ERERERERERERERERERERERERERERERERERERERERERE=",
                                             "hmac_key": "IiIiIiIiIiIiIiIiIiIiIg=="})"));
    // The HMAC key is valid base64 but holds 16 bytes where the one in `golden` holds 32. The
    // error is a CryptoError, so a caller that catches AuthDataFileError alone would miss it.
    try {
        store.load();
        ADD_FAILURE() << "loaded";
    } catch (const CryptoError &error) {
        EXPECT_EQ(error.kind(), CryptoError::Kind::invalidKeyLength);
    }
}

TEST(AuthDataStoreDefault, LivesInTheUsersDataDirectory)
{
    const std::optional<AuthDataStore> store = AuthDataStore::defaultStore();
    ASSERT_TRUE(store);
    // Just the ending is compared, because what precedes it depends on the user's environment.
    // Nothing is saved or loaded here, so the user's own file is not touched.
    EXPECT_TRUE(store->directory().endsWith(QStringLiteral("/VOZivovide")));
    EXPECT_TRUE(QDir::isAbsolutePath(store->directory()));
}
