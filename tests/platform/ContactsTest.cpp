/*
 * Exercises contact lookup from the bottom up: reading digits out of written phone numbers,
 * matching two writings of one line, parsing vCards, indexing contacts by number, and serving them
 * from watched folders or from several address books combined. Each layer feeds the next, so
 * parsed fixture cards fill the index and the index answers for the in-memory address book used in
 * the combined tests. The provider tests write real files into a temporary folder and run the
 * event loop until the change signal arrives. A change counter is set back to zero before each new
 * edit, so a signal left from an earlier step does not satisfy the next wait.
 */
#include "CombinedContactsProvider.h"
#include "ContactIndex.h"
#include "PhoneNumberMatching.h"
#include "VCardContactsProvider.h"
#include "VCardParser.h"

#include "../async/AsyncTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace palomet;

namespace {

// Returns the whole content of a card file from the test data folder. A missing file is recorded
// as a failure and gives empty bytes, so the size assertions in the callers then stop the test
// before any element is accessed.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(PALOMET_TEST_DATA_DIR "/vcards/") + QLatin1String(name));
    // ASSERT_TRUE would not compile here, because it returns without a value from a function that
    // has to return one.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Creates the missing parent folders first, so a test can make a watched folder and its first card
// in one call. The file is closed and flushed when it goes out of scope at the return, so the
// content has left the process before the caller waits for a change.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Builds a minimal version 3.0 card. The values go in unescaped, so a semicolon in a name would
// shift the fields of N. The family name comes first here, but the display name puts the given
// name first: card("Ng", "Bao", ...) is expected back as "Bao Ng".
QByteArray card(const QString &family, const QString &given, const QString &tel)
{
    return QStringLiteral("BEGIN:VCARD\nVERSION:3.0\nN:%1;%2;;;\nTEL:%3\nEND:VCARD\n")
        .arg(family, given, tel)
        .toUtf8();
}

// Reduces contacts to display names in their given order, so one comparison checks which contacts
// were found, how many there are and how they are sorted.
QStringList names(const QList<Contact> &contacts)
{
    QStringList result;
    for (const Contact &contact : contacts)
        result << contact.displayName();
    return result;
}

} // namespace

// Checks the form on which all matching rests: plain ASCII digits plus a flag for a leading
// international mark. "0044 20 7946 0958" loses its 00 and becomes 442079460958 with the flag set,
// the same as if written with +44.
TEST(PhoneNumberMatching, DigitsOfAnyScriptAndTheInternationalMark)
{
    struct Case
    {
        QString written;
        QString digits;
        bool international;
    };
    // The (0) in "+49 (0)171 234 5678" is dropped because it is not dialled after a country code,
    // while the zero of "(030) 1234 5678" stays since no country code precedes it. A plus sign
    // counts as the mark only in front of the digits, so "1+2" gives 12 without the flag. The
    // mathematical digits lie outside the basic plane and take two UTF-16 units each, so reading
    // unit by unit would miss them.
    const Case cases[] = {
        {QStringLiteral(" (555) 010-2000 "), QStringLiteral("5550102000"), false},
        {QStringLiteral("+1 555 010 3000"), QStringLiteral("15550103000"), true},
        {QStringLiteral("0044 20 7946 0958"), QStringLiteral("442079460958"), true},
        {QStringLiteral("+49 (0)171 234 5678"), QStringLiteral("491712345678"), true},
        {QStringLiteral("(030) 1234 5678"), QStringLiteral("03012345678"), false},
        {QStringLiteral("+\u0669\u0666\u0666 \u0665\u0660"), QStringLiteral("96650"), true},
        {QStringLiteral("\u0966\u096F\u0968"), QStringLiteral("092"), false},
        {QStringLiteral("\uFF10\uFF18\uFF10\uFF0D\uFF11"), QStringLiteral("0801"), false},
        {QStringLiteral("\U0001D7CE\U0001D7CF"), QStringLiteral("01"), false},
        {QStringLiteral("Mom"), QString(), false},
        {QStringLiteral("1+2"), QStringLiteral("12"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written.toStdString());
        const DialDigits d = dialDigits(c.written);
        EXPECT_EQ(d.digits, c.digits);
        EXPECT_EQ(d.international, c.international);
    }
}

// Checks when two writings mean one line. A national number matches an international one if,
// without its trunk zero, it is the tail of the other and what remains in front can be a country
// code.
TEST(PhoneNumberMatching, NationalAndInternationalFormsOfOneLine)
{
    struct Case
    {
        QString a;
        QString b;
        bool match;
    };
    // Traced for "+44 20 7946 0958" and "020 7946 0958": 2079460958 is the tail of 442079460958
    // and leaves 44, so they match. With "+1234" in front the rest is 1234, four digits, so they
    // do not. Two empty numbers are equal but do not match, otherwise contacts without a usable
    // number would all match each other.
    const Case cases[] = {
        {QStringLiteral("555-010-2000"), QStringLiteral("(555) 010 2000"), true},
        {QStringLiteral("+1 555 010 2000"), QStringLiteral("555 010 2000"), true},
        {QStringLiteral("+1 555 010 2000"), QStringLiteral("1 555 010 2000"), true},
        {QStringLiteral("+44 20 7946 0958"), QStringLiteral("020 7946 0958"), true},
        {QStringLiteral("+44 (0)20 7946 0958"), QStringLiteral("0044 20 7946 0958"), true},
        {QStringLiteral("+966 50 123 4567"), QStringLiteral("050 123 4567"), true},
        // Another line that happens to end the same way.
        {QStringLiteral("+44 20 7946 0958"), QStringLiteral("+33 20 7946 0958"), false},
        {QStringLiteral("+1 555 010 2000"), QStringLiteral("555 010 2001"), false},
        // A country code is one to three digits.
        {QStringLiteral("+1234 20 7946 0958"), QStringLiteral("020 7946 0958"), false},
        // Short numbers (service codes) match only themselves.
        {QStringLiteral("+1 12345"), QStringLiteral("12345"), false},
        {QStringLiteral("12345"), QStringLiteral("12345"), true},
        {QStringLiteral(""), QStringLiteral(""), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.a + QStringLiteral(" vs ") + c.b).toStdString());
        const DialDigits a = dialDigits(c.a);
        const DialDigits b = dialDigits(c.b);
        // Both orders are checked, because either the stored number or the one looked up may be
        // the international one.
        EXPECT_EQ(phoneNumbersMatch(a, b), c.match);
        EXPECT_EQ(phoneNumbersMatch(b, a), c.match);
        if (c.match) { // what matches must meet in the index
            // A lookup by key can find only numbers filed under the same key. If two matching
            // numbers had different keys, the index would miss the contact although the comparison
            // accepts it. The reverse is not required: numbers that do not match may share a key.
            EXPECT_EQ(phoneMatchKey(a), phoneMatchKey(b));
        }
    }
}

// Runs one fixture per vCard version, then one with digits of other scripts and one with broken
// structure. Sizes are asserted before elements are accessed, since indexing past the end of a
// QList is not allowed.
TEST(VCardParser, FixturesOfEachVersion)
{
    const auto v3 = VCardParser::parse(fixture("several-numbers-v3.vcf"));
    ASSERT_EQ(v3.size(), 2);
    // The semicolon belongs to the family name here, so an escaped separator must not split the
    // field.
    EXPECT_EQ(v3[0].familyName, QStringLiteral("Müller;Huber"));
    EXPECT_EQ(v3[0].givenName, QStringLiteral("Anna Maria"));
    // Grouped and folded lines; the photo is not taken for a number.
    EXPECT_EQ(v3[0].phoneNumbers,
              (QStringList{QStringLiteral("+49 (0)171 234 5678"), QStringLiteral("030 12345678")}));
    EXPECT_EQ(v3[1].phoneNumbers.size(), 3);

    const auto v4 = VCardParser::parse(fixture("uri-numbers-v4.vcf"));
    ASSERT_EQ(v4.size(), 2);
    // A card named only by FN, numbers as tel: URIs with their parameters cut off.
    EXPECT_EQ(v4[0].displayName(), QStringLiteral("Corner Bakery"));
    EXPECT_EQ(v4[0].phoneNumbers, QStringList{QStringLiteral("+44-20-7946-0958")});
    EXPECT_EQ(v4[1].displayName(), QStringLiteral("Zoë"));

    const auto v21 = VCardParser::parse(fixture("quoted-printable-v21.vcf"));
    ASSERT_EQ(v21.size(), 2); // the AGENT's inner card is not a contact of its own
    EXPECT_EQ(v21[0].displayName(), QStringLiteral("Søren Jørgensen"));
    EXPECT_EQ(v21[0].phoneNumbers, QStringList{QStringLiteral("+45 20 12 34 56")});
    EXPECT_EQ(v21[1].displayName(), QStringLiteral("太郎 田中"));

    const auto digits = VCardParser::parse(fixture("non-ascii-digits.vcf"));
    ASSERT_EQ(digits.size(), 3);
    EXPECT_EQ(digits[0].displayName(), QStringLiteral("علي حسن"));

    const auto damaged = VCardParser::parse(fixture("damaged.vcf"));
    ASSERT_EQ(damaged.size(), 1); // the nested card without END is not a contact
    EXPECT_EQ(damaged[0].displayName(), QStringLiteral("First Last"));
    EXPECT_EQ(damaged[0].phoneNumbers, QStringList{QStringLiteral("+1 (555) 010-9999")});
}

// Covers input that is empty, out of order, in another encoding or far too long. An END without a
// BEGIN yields no contact, and neither does a number outside a card.
TEST(VCardParser, OddButHarmlessInput)
{
    EXPECT_TRUE(VCardParser::parse({}).isEmpty());
    EXPECT_TRUE(VCardParser::parse("END:VCARD\nTEL:123\n").isEmpty());
    // UTF-16 with a byte-order mark, as some phones export.
    const QString text = QStringLiteral("BEGIN:VCARD\r\nN:Ö;Ä\r\nTEL:1\r\nEND:VCARD\r\n");
    QByteArray utf16("\xFF\xFE");
    // size() counts UTF-16 units, so the text takes twice as many bytes. The explicit length is
    // needed because every ASCII character contains a zero byte, at which a plain C string would
    // end.
    utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    const auto cards = VCardParser::parse(utf16);
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards[0].displayName(), QStringLiteral("Ä Ö"));
    // Control characters and runs of spaces never reach a name; names are capped.
    const auto odd = VCardParser::parse("BEGIN:VCARD\nN:" + QByteArray(2000, 'x') +
                                        ";A\x01\x02  \tB\nEND:VCARD\n");
    ASSERT_EQ(odd.size(), 1);
    EXPECT_EQ(odd[0].givenName, QStringLiteral("A B"));
    EXPECT_EQ(odd[0].familyName.size(), VCardParser::MaxNameLength);
    // Latin-1 without a charset, as old exporters wrote it.
    const auto latin = VCardParser::parse("BEGIN:VCARD\nN:M\xfcller;J\xfcrgen\nEND:VCARD\n");
    ASSERT_EQ(latin.size(), 1);
    EXPECT_EQ(latin[0].displayName(), QStringLiteral("Jürgen Müller"));
}

// Puts the contacts of all five fixtures into one index, so each query must also leave out every
// other contact. The numbers are asked for in a different form than the cards hold where possible.
TEST(ContactIndex, FindsEachFixtureContactByAnotherWritingOfItsNumber)
{
    QList<Contact> all;
    for (const char *name : {"several-numbers-v3.vcf", "uri-numbers-v4.vcf",
                             "quoted-printable-v21.vcf", "non-ascii-digits.vcf", "damaged.vcf"})
        all += VCardParser::parse(fixture(name));
    const ContactIndex index(all);
    struct Case
    {
        QString query;
        QStringList names;
    };
    // The card holds "+49 (0)171 234 5678", which is 491712345678. The query "0171 2345678" loses
    // its trunk zero, and 1712345678 is the tail after 49, so the contact is found. Text without
    // digits finds nobody.
    const Case cases[] = {
        {QStringLiteral("+491712345678"), {QStringLiteral("Anna Maria Müller;Huber")}},
        {QStringLiteral("0171 2345678"), {QStringLiteral("Anna Maria Müller;Huber")}},
        {QStringLiteral("+49 30 12345678"), {QStringLiteral("Anna Maria Müller;Huber")}},
        {QStringLiteral("+15550102000"), {QStringLiteral("Bao Ng")}},
        {QStringLiteral("5550103000"), {QStringLiteral("Bao Ng")}},
        {QStringLiteral("+1 555 010 4000"), {QStringLiteral("Bao Ng")}},
        {QStringLiteral("020 7946 0958"), {QStringLiteral("Corner Bakery")}},
        {QStringLiteral("+4520123456"), {QStringLiteral("Søren Jørgensen")}},
        {QStringLiteral("+4599999999"), {}}, // only the AGENT card had it
        {QStringLiteral("+81 3 1234 5678"), {QStringLiteral("太郎 田中")}},
        {QStringLiteral("050 123 4567"), {QStringLiteral("علي حسن")}},
        {QStringLiteral("+91 92234 56789"), {QStringLiteral("Priya Sharma")}},
        {QStringLiteral("+81 80 1234 5678"), {QStringLiteral("Ken Tanaka")}},
        {QStringLiteral("+15550109999"), {QStringLiteral("First Last")}},
        {QStringLiteral("+15550100000"), {}},
        {QStringLiteral("not a number"), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        EXPECT_EQ(names(index.matching(c.query)), c.names);
    }
}

// Follows one provider through a folder that appears, a second folder, an edit in place and a
// removal, without creating the provider anew. Each step waits for the signal first and queries
// afterwards.
TEST(VCardContactsProvider, AccessFollowsTheFoldersAndChangesArePickedUp)
{
    QTemporaryDir root;
    const QString kpeople = root.filePath(QStringLiteral("data/kpeoplevcard"));
    const QString contacts = root.filePath(QStringLiteral("data/contacts"));
    // Only the parent folder exists when the provider starts, so it has to notice the creation of
    // both its folders later.
    QDir().mkpath(root.filePath(QStringLiteral("data")));
    VCardContactsProvider provider({kpeople, contacts});
    int changes = 0;
    QObject::connect(&provider, &ContactsProvider::contactsChanged, [&]() { ++changes; });

    // With none of its folders present the provider reports denied, and queries give empty lists
    // instead of failing.
    EXPECT_EQ(provider.authorizationStatus(), ContactsProvider::AuthorizationStatus::denied);
    EXPECT_TRUE(provider.contactsMatchingPhoneNumber(QStringLiteral("5550102000")).isEmpty());
    EXPECT_TRUE(provider.allContacts().isEmpty());

    // The address book appears while the application runs.
    ASSERT_TRUE(writeFile(
        kpeople + QStringLiteral("/account-1/a.vcf"),
        card(QStringLiteral("Ng"), QStringLiteral("Bao"), QStringLiteral("555 010 2000"))));
    ASSERT_TRUE(palomet::test::runUntil([&]() { return changes > 0; }));
    EXPECT_EQ(provider.authorizationStatus(), ContactsProvider::AuthorizationStatus::authorized);
    EXPECT_EQ(names(provider.contactsMatchingPhoneNumber(QStringLiteral("+15550102000"))),
              QStringList{QStringLiteral("Bao Ng")});

    // A card added next to it, one edited in place, both in the "contacts" folder too.
    changes = 0;
    // The upper-case extension checks that file names are matched without regard to case.
    ASSERT_TRUE(writeFile(
        contacts + QStringLiteral("/b.VCF"),
        card(QStringLiteral("Roe"), QStringLiteral("Jo"), QStringLiteral("+44 20 7946 0958"))));
    ASSERT_TRUE(palomet::test::runUntil([&]() { return changes > 0; }));
    EXPECT_EQ(names(provider.contactsMatchingPhoneNumber(QStringLiteral("020 7946 0958"))),
              QStringList{QStringLiteral("Jo Roe")});
    // The condition is never true, so the call runs the event loop for its whole limit. Late
    // signals from the previous write are counted here, before the reset below, and cannot pass
    // for the edit that follows.
    palomet::test::runUntil([]() { return false; }, 50); // let the watches settle

    changes = 0;
    {
        // The inner block closes the file at its end, which flushes the new content before the
        // wait begins. Truncating and rewriting keeps the path the same, so the change must be
        // noticed from the file itself and not from a new name in the folder.
        QFile edit(kpeople + QStringLiteral("/account-1/a.vcf"));
        ASSERT_TRUE(edit.open(QIODevice::WriteOnly | QIODevice::Truncate));
        edit.write(
            card(QStringLiteral("Ng"), QStringLiteral("Bao Q."), QStringLiteral("555 010 2000")));
    }
    ASSERT_TRUE(palomet::test::runUntil([&]() { return changes > 0; }));
    EXPECT_EQ(names(provider.contactsMatchingPhoneNumber(QStringLiteral("5550102000"))),
              QStringList{QStringLiteral("Bao Q. Ng")});

    changes = 0;
    ASSERT_TRUE(QFile::remove(contacts + QStringLiteral("/b.VCF")));
    ASSERT_TRUE(palomet::test::runUntil([&]() { return changes > 0; }));
    // The removed card must leave the index as well, while the edited card from the other folder
    // stays.
    EXPECT_TRUE(provider.contactsMatchingPhoneNumber(QStringLiteral("020 7946 0958")).isEmpty());
    EXPECT_EQ(names(provider.allContacts()), QStringList{QStringLiteral("Bao Q. Ng")});
}

// Places one acceptable card among four traps: a folder nested too deep, a wrong extension, a link
// leading outside and a link back to the top. Only the card two folders down may be listed, and
// only once.
TEST(VCardContactsProvider, ReadsOnlyCardsInsideItsFolders)
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("contacts"));
    ASSERT_TRUE(
        writeFile(folder + QStringLiteral("/1/2/3/4/deep.vcf"),
                  card(QStringLiteral("Deep"), QStringLiteral("Too"), QStringLiteral("1"))));
    ASSERT_TRUE(
        writeFile(folder + QStringLiteral("/1/2/ok.vcf"),
                  card(QStringLiteral("Nested"), QStringLiteral("Ok"), QStringLiteral("2"))));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/notes.txt"),
                          card(QStringLiteral("Not"), QStringLiteral("Vcf"), QStringLiteral("3"))));
    ASSERT_TRUE(
        writeFile(root.filePath(QStringLiteral("outside/x.vcf")),
                  card(QStringLiteral("Outside"), QStringLiteral("Link"), QStringLiteral("4"))));
    ASSERT_TRUE(
        QFile::link(root.filePath(QStringLiteral("outside")), folder + QStringLiteral("/link")));
    // Following this link would lead back into the same tree, reading cards again or without end.
    ASSERT_TRUE(QFile::link(folder, folder + QStringLiteral("/1/loop")));
    VCardContactsProvider provider({folder});
    EXPECT_EQ(names(provider.allContacts()), QStringList{QStringLiteral("Ok Nested")});
}

// A folder that exists but cannot be read must be reported like a missing permission, not as an
// empty address book.
TEST(VCardContactsProvider, AnUnreadableFolderIsNoPermission)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "file permissions do not bind root";
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("kpeoplevcard"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/a.vcf"),
                          card(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("1"))));
    // Without the read and execute bits the folder can be neither listed nor entered. This has to
    // happen before the provider is created, so that its first look already fails.
    QFile::setPermissions(folder, QFileDevice::WriteOwner);
    VCardContactsProvider provider({folder});
    EXPECT_EQ(provider.authorizationStatus(), ContactsProvider::AuthorizationStatus::denied);
    EXPECT_TRUE(provider.allContacts().isEmpty());
    // The rights are given back so that the temporary folder can delete its content when the test
    // ends.
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

namespace {

// An address book in memory whose permission the test sets, counting the queries it answers.
class ListedContacts final : public ContactsProvider
{
public:
    explicit ListedContacts(QList<Contact> contacts,
                            AuthorizationStatus status = AuthorizationStatus::authorized)
        : m_index(std::move(contacts)), m_status(status)
    {}
    AuthorizationStatus authorizationStatus() const override { return m_status; }
    // Takes on whatever status the test stored in grant and counts the call, so a test can tell
    // both the answer and whether this address book was asked at all.
    QCoro::Task<bool> requestAccess() override
    {
        ++accessRequests;
        m_status = grant;
        co_return m_status == AuthorizationStatus::authorized;
    }
    // Counts and answers even when the status is denied. Holding back is left to the caller, which
    // is what lets a test prove that a locked address book was not queried.
    QList<Contact> contactsMatchingPhoneNumber(const QString &phoneNumber) const override
    {
        ++queries;
        return m_index.matching(phoneNumber);
    }
    QList<Contact> allContacts() const override
    {
        ++queries;
        return m_index.contacts();
    }
    void announce() { Q_EMIT contactsChanged(); }

    AuthorizationStatus grant = AuthorizationStatus::authorized;
    // Mutable because the query methods are const in the interface but still have to count.
    mutable int queries = 0;
    int accessRequests = 0;

private:
    ContactIndex m_index;
    AuthorizationStatus m_status;
};

Contact person(const QString &given, const QString &family, const QString &number)
{
    return Contact{given, family, {number}};
}

} // namespace

// Combines three address books, of which the last has no permission. Sam is the same card in the
// first two and must appear once, while the two Ada entries share a number but differ in name, so
// both stay, in the order of their address books.
TEST(CombinedContactsProvider, TheFirstAddressBookAnswersFirstAndSharedCardsOnce)
{
    const Contact shared =
        person(QStringLiteral("Sam"), QStringLiteral("Both"), QStringLiteral("+44 20 7946 0958"));
    auto gnome = std::make_shared<ListedContacts>(QList<Contact>{
        person(QStringLiteral("Ada"), QStringLiteral("Gnome"), QStringLiteral("555 010 2000")),
        shared});
    auto folders = std::make_shared<ListedContacts>(QList<Contact>{
        shared,
        person(QStringLiteral("Ada"), QStringLiteral("Card"), QStringLiteral("+15550102000")),
        person(QStringLiteral("Bob"), QStringLiteral("Card"), QStringLiteral("555 010 3000"))});
    auto locked = std::make_shared<ListedContacts>(
        QList<Contact>{person(QStringLiteral("Eve"), QString(), QStringLiteral("5550104000"))},
        ContactsProvider::AuthorizationStatus::denied);
    CombinedContactsProvider combined({gnome, folders, locked});
    int changes = 0;
    QObject::connect(&combined, &ContactsProvider::contactsChanged, [&]() { ++changes; });

    EXPECT_EQ(names(combined.contactsMatchingPhoneNumber(QStringLiteral("+1 555 010 2000"))),
              (QStringList{QStringLiteral("Ada Gnome"), QStringLiteral("Ada Card")}));
    EXPECT_EQ(names(combined.contactsMatchingPhoneNumber(QStringLiteral("020 7946 0958"))),
              QStringList{QStringLiteral("Sam Both")});
    EXPECT_EQ(names(combined.contactsMatchingPhoneNumber(QStringLiteral("5550103000"))),
              QStringList{QStringLiteral("Bob Card")});
    EXPECT_TRUE(combined.contactsMatchingPhoneNumber(QStringLiteral("5550104000")).isEmpty());
    EXPECT_EQ(names(combined.allContacts()),
              (QStringList{QStringLiteral("Ada Gnome"), QStringLiteral("Sam Both"),
                           QStringLiteral("Ada Card"), QStringLiteral("Bob Card")}));
    EXPECT_EQ(locked->queries, 0) << "an address book without permission is not read";

    folders->announce();
    locked->announce();
    // Both signals are passed on, also the one from the address book without permission, since a
    // change there may mean that its access changed.
    EXPECT_EQ(changes, 2);
}

TEST(CombinedContactsProvider, AccessIsGrantedWhenOneAddressBookGrantsIt)
{
    using Status = ContactsProvider::AuthorizationStatus;
    struct Case
    {
        Status first;
        Status second;
        Status combined;
    };
    // One authorized address book is enough for the whole, an undecided one comes next, and denied
    // remains only when all are denied.
    const Case cases[] = {
        {Status::denied, Status::authorized, Status::authorized},
        {Status::authorized, Status::notDetermined, Status::authorized},
        {Status::notDetermined, Status::denied, Status::notDetermined},
        {Status::denied, Status::denied, Status::denied},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.first) * 10 + int(c.second));
        auto first = std::make_shared<ListedContacts>(QList<Contact>{}, c.first);
        auto second = std::make_shared<ListedContacts>(QList<Contact>{}, c.second);
        CombinedContactsProvider combined({first, second});
        EXPECT_EQ(combined.authorizationStatus(), c.combined);
        // Only an undecided address book is asked.
        second->grant = Status::denied;
        test::Outcome<bool> granted;
        test::start(combined.requestAccess(), granted);
        ASSERT_TRUE(test::runUntil([&]() { return granted.done; }));
        // The first grants when asked, the second refuses.
        EXPECT_EQ(granted.value, c.first != Status::denied || c.second == Status::authorized);
        EXPECT_EQ(first->accessRequests, c.first == Status::notDetermined ? 1 : 0);
        EXPECT_EQ(second->accessRequests, c.second == Status::notDetermined ? 1 : 0);
    }
}
