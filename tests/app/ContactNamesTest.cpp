// Contact names without the model: the address-book look-up of one number (its written forms,
// the whole-book scan, vCard folders), a participant's name, the bulk resolution of every
// participant, and the display-name rules over a cache.
#include "ConversationFixtures.h"
#include "FakeContactsProvider.h"

#include "CombinedContactsProvider.h"
#include "VCardContactsProvider.h"
#include "services/ContactNames.h"
#include "services/DisplayNames.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using test::participantRecord;

// An address book that finds a contact only for a query written exactly as one of its numbers,
// and records every query: it shows which written forms a look-up tries, in which order.
class ExactContacts final : public ContactsProvider
{
public:
    AuthorizationStatus status = AuthorizationStatus::authorized;
    QList<Contact> contacts;

    AuthorizationStatus authorizationStatus() const override { return status; }
    QCoro::Task<bool> requestAccess() override { co_return true; }
    QList<Contact> contactsMatchingPhoneNumber(const QString &phoneNumber) const override
    {
        QMutexLocker locker(&m_mutex);
        m_queries << phoneNumber;
        QList<Contact> found;
        for (const Contact &contact : contacts) {
            if (contact.phoneNumbers.contains(phoneNumber))
                found << contact;
        }
        return found;
    }
    QList<Contact> allContacts() const override
    {
        QMutexLocker locker(&m_mutex);
        ++m_fullReads;
        return contacts;
    }
    QStringList queries() const
    {
        QMutexLocker locker(&m_mutex);
        return m_queries;
    }
    int fullReads() const
    {
        QMutexLocker locker(&m_mutex);
        return m_fullReads;
    }
    void clearQueries()
    {
        QMutexLocker locker(&m_mutex);
        m_queries.clear();
    }

private:
    mutable QMutex m_mutex;
    mutable QStringList m_queries;
    mutable int m_fullReads = 0;
};

Contact contact(const char *given, const char *family, QStringList numbers)
{
    return Contact{QString::fromUtf8(given), QString::fromUtf8(family), std::move(numbers)};
}

TEST(ContactNameLookupTest, TenDigitsAreTriedInTheirUsualForms)
{
    auto book = std::make_shared<ExactContacts>();
    book->contacts = {contact("Dee", "Dash", {QStringLiteral("555-010-2000")})};
    ContactNameLookup lookup(book);

    EXPECT_EQ(lookup.fetchContactName(QStringLiteral(" 555 010 2000 ")),
              QStringLiteral("Dee Dash"));
    EXPECT_EQ(book->queries(),
              (QStringList{QStringLiteral("555 010 2000"), QStringLiteral("+15550102000"),
                           QStringLiteral("15550102000"), QStringLiteral("(555) 010-2000"),
                           QStringLiteral("555-010-2000")}))
        << "trimmed, key, +1, 1, bracketed; the hyphenated form finds the card";

    // Each form once: a number written as its own key is not asked twice.
    book->clearQueries();
    book->contacts = {contact("Bracket", "", {QStringLiteral("(555) 010-2000")})};
    EXPECT_EQ(lookup.fetchContactName(QStringLiteral("+15550102000")), QStringLiteral("Bracket"))
        << "found by the scan: the card's number has the same key";
    EXPECT_EQ(book->queries(),
              (QStringList{QStringLiteral("+15550102000"), QStringLiteral("15550102000")}))
        << "with a '+' the digits are eleven: no ten-digit forms";
}

TEST(ContactNameLookupTest, TheWholeBookIsScannedByKeyOrDigitsWhenNoFormMatches)
{
    auto book = std::make_shared<ExactContacts>();
    book->contacts = {
        contact("", "", {QStringLiteral("5550102000")}), // no name: never the answer
        contact("First", "Match", {QStringLiteral("(555) 010.2000")}),
        contact("Second", "Match", {QStringLiteral("+1 555 010 2000")}),
        contact("Short", "Code", {QStringLiteral("7 2 4 2 4")}),
    };
    ContactNameLookup lookup(book);
    // "555.010.2000" is no form the queries try, but its key is the first named card's.
    EXPECT_EQ(lookup.fetchContactName(QStringLiteral("555.010.2000")),
              QStringLiteral("First Match"));
    EXPECT_EQ(lookup.fetchContactName(QStringLiteral("1-555-010-2000")),
              QStringLiteral("First Match"));
    EXPECT_EQ(lookup.fetchContactName(QStringLiteral("72424")), QStringLiteral("Short Code"))
        << "equal digits";
    EXPECT_EQ(lookup.fetchContactName(QStringLiteral("72425")), std::nullopt);
    EXPECT_EQ(lookup.fetchContactName(QStringLiteral("Ada")), std::nullopt) << "no key";
    EXPECT_EQ(book->fullReads(), 1) << "the scan reads the book once while it does not change";

    lookup.addressBookChanged();
    book->contacts = {contact("Renamed", "", {QStringLiteral("555 010 2000 ")})};
    EXPECT_EQ(lookup.fetchContactName(QStringLiteral("555.010.2000")), QStringLiteral("Renamed"));
    EXPECT_EQ(book->fullReads(), 2);

    book->status = ContactsProvider::AuthorizationStatus::denied;
    EXPECT_EQ(lookup.fetchContactName(QStringLiteral("555.010.2000")), std::nullopt);
}

// The vCard folder as the desktop's address book keeps it: several numbers per card,
// international and national forms, digits of other scripts.
TEST(ContactNameLookupTest, VCardFolderNamesNumbersInAnyWriting)
{
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("kpeoplevcard/account"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/cards.vcf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Ng;Bao;;;\r\n"
               "TEL;TYPE=WORK:(555) 010-2000\r\nTEL;TYPE=CELL:+1 555 010 3000\r\n"
               "END:VCARD\r\n"
               "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Müller;Anna;;;\r\n"
               "TEL;TYPE=CELL:+49 (0)171 234 5678\r\nEND:VCARD\r\n"
               "BEGIN:VCARD\r\nVERSION:3.0\r\nN:حسن;علي;;;\r\n"
               "TEL:+٩٦٦ ٥٠ ١٢٣ ٤٥٦٧\r\nEND:VCARD\r\n"
               "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Only Formatted\r\n"
               "TEL;VALUE=uri:tel:+44-20-7946-0958\r\nEND:VCARD\r\n");
    file.close();
    auto provider = std::make_shared<VCardContactsProvider>(
        QStringList{home.filePath(QStringLiteral("kpeoplevcard"))});
    ContactNameLookup lookup(provider);

    struct Case
    {
        const char *number;
        const char *name; // empty: none
    };
    const Case cases[] = {
        {"+15550102000", "Bao Ng"},       // the first number, written internationally
        {"5550103000", "Bao Ng"},         // the second number, national
        {"+491712345678", "Anna Müller"}, // "(0)" trunk prefix in the card
        {"01712345678", "Anna Müller"},   // national form of a German number
        {"+966501234567", "علي حسن"},     // Arabic-Indic digits in the card
        {"+٩٦٦٥٠١٢٣٤٥٦٧", "علي حسن"},     {"+442079460958", "Only Formatted"}, {"+15550109999", ""},
    };
    for (const Case &c : cases) {
        const std::optional<QString> found = lookup.fetchContactName(QString::fromUtf8(c.number));
        EXPECT_EQ(found.value_or(QString()), QString::fromUtf8(c.name)) << c.number;
    }
}

TEST(ContactNameLookupTest, AParticipantIsNamedByTheFirstUsefulField)
{
    auto book = std::make_shared<ExactContacts>();
    book->contacts = {contact("Book", "Name", {QStringLiteral("+15550102000")})};
    ContactNameLookup lookup(book);
    struct Case
    {
        conversations::Participant participant;
        const char *name; // empty: none
        bool asksTheBook;
    };
    const Case cases[] = {
        {participantRecord("Ada", "+15550102000"), "Ada", false},
        {participantRecord("", "+15550102000", false, "Ada Lovelace"), "Ada Lovelace", false},
        {participantRecord("+15550102000", "+15550102000"), "Book Name", true},
        // The number field is used when there is no formatted number.
        {participantRecord("", "+15550102000", false, "", std::string()), "Book Name", true},
        // A first name that is a number is looked up when the number fields find nothing.
        {participantRecord("+15550102000", "", false, "", std::string()), "Book Name", true},
        {participantRecord("", "+15559999999"), "+15559999999", true},
        {participantRecord("", "", false, "", std::string()), "", false},
    };
    for (const Case &c : cases) {
        book->clearQueries();
        const std::optional<QString> name = lookup.resolvedParticipantName(c.participant);
        EXPECT_EQ(name.value_or(QString()), QString::fromUtf8(c.name))
            << c.participant.ShortDebugString();
        EXPECT_EQ(!book->queries().isEmpty(), c.asksTheBook) << c.participant.ShortDebugString();
    }
}

conversations::Conversation withParticipants(const std::string &id, const std::string &name,
                                             std::vector<conversations::Participant> people)
{
    conversations::Conversation c = test::conversationRecord(id, 1, name);
    *c.add_participants() = participantRecord("Me", "+15550000001", true);
    for (auto &p : people)
        *c.add_participants() = std::move(p);
    return c;
}

// GNOME's address book and the vCard folders together, as the application reads them: for a
// number both know, the former's name, in single look-ups, in the whole-book scan and in the bulk
// resolution.
TEST(ContactNameLookupTest, GnomesAddressBookNameWinsOverAVCardName)
{
    auto gnome = std::make_shared<FakeContactsProvider>();
    gnome->setContacts({contact("Ada", "Gnome", {QStringLiteral("(555) 010-2000")})});
    auto folders = std::make_shared<FakeContactsProvider>();
    folders->setContacts({contact("Ada", "Card", {QStringLiteral("+1 555 010 2000")}),
                          contact("Bob", "Card", {QStringLiteral("555 010 3000")})});
    auto combined = std::make_shared<CombinedContactsProvider>(
        std::vector<std::shared_ptr<ContactsProvider>>{gnome, folders});
    ContactNameLookup lookup(combined);

    EXPECT_EQ(lookup.fetchContactName(QStringLiteral("+15550102000")), QStringLiteral("Ada Gnome"));
    // "1 555 010 2000" matches neither card as written (no "+"): the scan finds it by key.
    EXPECT_EQ(lookup.fetchContactName(QStringLiteral("1 555 010 2000")),
              QStringLiteral("Ada Gnome"));
    EXPECT_EQ(lookup.fetchContactName(QStringLiteral("+15550103000")), QStringLiteral("Bob Card"));
    const QHash<QString, QString> resolved = lookup.resolveContactNames(
        {withParticipants("one", "", {participantRecord("", "+15550102000")})});
    EXPECT_EQ(resolved.value(QStringLiteral("+15550102000")), QStringLiteral("Ada Gnome"));

    // Without GNOME's address book the vCard name serves.
    gnome->setStatus(ContactsProvider::AuthorizationStatus::denied);
    lookup.addressBookChanged();
    EXPECT_EQ(lookup.fetchContactName(QStringLiteral("+15550102000")), QStringLiteral("Ada Card"));
}

TEST(ContactNameLookupTest, BulkResolutionKeysEveryNumberFieldOfEveryParticipant)
{
    auto book = std::make_shared<FakeContactsProvider>();
    book->setContacts({contact("Cy", "Book", {QStringLiteral("+15550103000")}),
                       contact("Di", "Book", {QStringLiteral("+15550104000")})});
    ContactNameLookup lookup(book);
    const ConversationList list = {
        // A name of letters is stored under each number-like field, without the address book.
        withParticipants("one", "",
                         {participantRecord("Ada", "+1 555 010 2000", false, "",
                                            std::string("(555) 010-2000"))}),
        // A one-to-one conversation named by the other person's number.
        withParticipants("two", "555 010 3000", {participantRecord("", "+15550103000")}),
        // A group named by a number does not take one member's name.
        withParticipants(
            "group", "+1 555 010 9999",
            {participantRecord("Bo", "+15550105000"), participantRecord("", "+15550104000")}),
        // A name that is itself a number is never stored.
        withParticipants("unknown", "", {participantRecord("", "+15550106000")}),
        // A later conversation replaces an earlier one's name for the same key.
        withParticipants("again", "", {participantRecord("Ada L.", "+15550102000")}),
    };
    const QHash<QString, QString> resolved = lookup.resolveContactNames(list);
    const QHash<QString, QString> expected = {
        {QStringLiteral("+15550102000"), QStringLiteral("Ada L.")},
        {QStringLiteral("+15550103000"), QStringLiteral("Cy Book")},
        {QStringLiteral("+15550105000"), QStringLiteral("Bo")},
        {QStringLiteral("+15550104000"), QStringLiteral("Di Book")},
    };
    EXPECT_EQ(resolved, expected);
    EXPECT_FALSE(resolved.contains(QStringLiteral("+15550109999")));

    // Each number text is looked up once per run, however many conversations share it.
    ConversationList many;
    for (int i = 0; i < 50; ++i)
        many.push_back(
            withParticipants(std::to_string(i), "", {participantRecord("", "+15550106000")}));
    const int before = book->matchQueries();
    lookup.resolveContactNames(many);
    const int perRun = book->matchQueries() - before;
    lookup.resolveContactNames({many.front()});
    EXPECT_EQ(book->matchQueries() - before, 2 * perRun);
}

TEST(DisplayNamesTest, ParticipantsAndConversationTitles)
{
    QHash<QString, QString> cache = {{QStringLiteral("+15550102000"), QStringLiteral("Cached")}};
    QStringList misses;
    DisplayNames names([&](const QString &number) -> std::optional<QString> {
        const auto found = cache.constFind(number);
        if (found != cache.cend())
            return *found;
        misses << number;
        return std::nullopt;
    });

    struct Participant
    {
        conversations::Participant participant;
        const char *name;
        bool exists;
    };
    const Participant participants[] = {
        {participantRecord("Ada", "+15550102000"), "Ada", true}, // a name beats the cache
        {participantRecord("+15550102000", "+15550102000"), "Cached", true},
        {participantRecord("", "+15550102000", false, "+15550102000", std::string()), "Cached",
         true},
        {participantRecord("+15550109999", "+15550109999"), "+15550109999", true}, // cold
        {participantRecord("  ", "+15550109999"), "  ", true}, // blanks are not a number
        {participantRecord("", "", false, "", std::string()), "", false},
    };
    for (const Participant &p : participants) {
        const std::optional<QString> shown = names.participantDisplayName(p.participant);
        EXPECT_EQ(shown.has_value(), p.exists) << p.participant.ShortDebugString();
        EXPECT_EQ(shown.value_or(QString()), QString::fromUtf8(p.name))
            << p.participant.ShortDebugString();
    }
    EXPECT_TRUE(misses.contains(QStringLiteral("+15550109999"))) << "a cold number is asked for";

    struct Title
    {
        conversations::Conversation conversation;
        const char *title;
    };
    const Title titles[] = {
        {withParticipants("c1", "  Team  ", {}), "Team"},
        {withParticipants("c2", "+15550102000", {participantRecord("Bea", "+15550102000")}),
         "Cached"},
        {withParticipants("c3", "+15550109999", {participantRecord("Bea", "+15550109999")}), "Bea"},
        {withParticipants("c4", "+15550109999", {participantRecord("", "", false, "", "")}),
         "+15550109999"},
        {withParticipants("c5", "", {participantRecord("", "", false, "", "")}), "c5"},
        {withParticipants("c6", "", {participantRecord("Bea", "1"), participantRecord("Cy", "2")}),
         "c6"}, // a group without a name
    };
    for (const Title &t : titles)
        EXPECT_EQ(names.conversationTitle(t.conversation), QString::fromUtf8(t.title))
            << t.conversation.conversationid();
}

TEST(DisplayNamesTest, NotificationTitlesAndTypists)
{
    DisplayNames names([](const QString &) { return std::nullopt; });
    const conversations::Conversation group = withParticipants(
        "g", "",
        {participantRecord("Bea", "+15550102000"), participantRecord(" Bea ", "+15550103000"),
         participantRecord("Cy", "(555) 010-4000"), participantRecord("Di", "+15550105000")});

    conversations::Message fromCy;
    *fromCy.mutable_senderparticipant() = participantRecord("Cy", "+15550104000");
    EXPECT_EQ(names.notificationTitle(fromCy, &group), QStringLiteral("Cy"));
    EXPECT_EQ(names.notificationTitle(conversations::Message(), &group), QStringLiteral("Bea"));
    EXPECT_EQ(names.notificationTitle(conversations::Message(), nullptr),
              QStringLiteral("Message"));
    conversations::Conversation named = withParticipants("n", " Book club ", {});
    EXPECT_EQ(names.notificationTitle(conversations::Message(), &named),
              QStringLiteral("Book club"));

    EXPECT_EQ(names.notificationConversationTitle(&group), QStringLiteral("Bea, Cy, Di"))
        << "distinct after trimming, at most three";
    EXPECT_EQ(names.notificationConversationTitle(&named), QStringLiteral("Book club"));
    const conversations::Conversation pair =
        withParticipants("p", "", {participantRecord("Bea", "1"), participantRecord("Bea ", "2")});
    EXPECT_EQ(names.notificationConversationTitle(&pair), std::nullopt) << "one distinct name";
    EXPECT_EQ(names.notificationConversationTitle(nullptr), std::nullopt);
    EXPECT_EQ(uniqueTrimmedNonEmpty({QStringLiteral(" a"), QString(), QStringLiteral("b "),
                                     QStringLiteral("a"), QStringLiteral("  ")}),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

    // Typists: written exactly as stored, else by key; the user never types here.
    EXPECT_EQ(names.typingParticipantName(QStringLiteral("(555) 010-4000"), &group),
              QStringLiteral("Cy"));
    EXPECT_EQ(names.typingParticipantName(QStringLiteral("+1 555 010 4000"), &group),
              QStringLiteral("Cy"));
    EXPECT_EQ(names.typingParticipantName(QStringLiteral("5550105000"), &group),
              QStringLiteral("Di"));
    EXPECT_EQ(names.typingParticipantName(QStringLiteral("+15550000001"), &group), std::nullopt);
    EXPECT_EQ(names.typingParticipantName(QString(), &group), std::nullopt);
    EXPECT_EQ(names.typingParticipantName(QStringLiteral("+15550102000"), nullptr), std::nullopt);
}

} // namespace
} // namespace palomet
