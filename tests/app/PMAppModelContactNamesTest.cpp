// The model's contact names: the cache and its shared copy, the look-up on a miss (one per
// number while it runs, all on one worker), negative entries, access, and the resolution of
// every participant when the list or the address book changes.
#include "ConversationFixtures.h"
#include "FakeContactsProvider.h"

#include "services/RegisteredPreferences.h"

#include <QMutex>
#include <QSignalSpy>
#include <QWaitCondition>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace test;

// An address book whose queries wait at a gate the test opens, and which records how many ran
// at once and what they asked.
class GatedContacts final : public ContactsProvider
{
public:
    // Each test fills this before the model is made; the matching query reads it later from the
    // thread that runs the look-up.
    QList<Contact> contacts;

    AuthorizationStatus authorizationStatus() const override
    {
        return AuthorizationStatus::authorized;
    }
    QCoro::Task<bool> requestAccess() override { co_return true; }
    // A query counts itself as running, waits at the gate, records its number, then matches. The
    // match compares the exact text, so a number listed as "+15550102000" is found only when asked
    // for in that form.
    QList<Contact> contactsMatchingPhoneNumber(const QString &phoneNumber) const override
    {
        QMutexLocker locker(&m_mutex);
        // Counted before the wait: while a query is held at the gate, the wait gives up the mutex,
        // so a second query could enter and raise the maximum to 2. Counting after the gate would
        // hide the overlap.
        ++m_running;
        m_maxRunning = std::max(m_maxRunning, m_running);
        // A loop and not a single check, because a condition wait may return without a wake-up;
        // the gate is tested again each time under the mutex.
        while (m_closed)
            m_opened.wait(&m_mutex);
        m_queries << phoneNumber;
        --m_running;
        QList<Contact> found;
        for (const Contact &contact : contacts) {
            if (contact.phoneNumbers.contains(phoneNumber))
                found << contact;
        }
        return found;
    }
    QList<Contact> allContacts() const override { return contacts; }

    void close()
    {
        QMutexLocker locker(&m_mutex);
        m_closed = true;
    }
    void open()
    {
        QMutexLocker locker(&m_mutex);
        m_closed = false;
        // Every query held at the gate is let through, not just one of them.
        m_opened.wakeAll();
    }
    int maxRunning() const
    {
        QMutexLocker locker(&m_mutex);
        return m_maxRunning;
    }
    int queriesOf(const QString &form) const
    {
        QMutexLocker locker(&m_mutex);
        return int(m_queries.count(form));
    }

private:
    // Mutable, like the counters below, because the query is const in the base class and still has
    // to lock, wait and count.
    mutable QMutex m_mutex;
    mutable QWaitCondition m_opened;
    bool m_closed = false;
    mutable int m_running = 0;
    mutable int m_maxRunning = 0;
    mutable QStringList m_queries;
};

Contact contact(const char *given, const char *family, QStringList numbers)
{
    return Contact{QString::fromUtf8(given), QString::fromUtf8(family), std::move(numbers)};
}

class ContactNamesModelTest : public ReadyModelTest
{
protected:
    // Reloads the suite before reading, so that the map is the stored shared copy and not an
    // earlier reading of it.
    QVariantMap sharedNames()
    {
        group->suite()->reload();
        return group->suite()->value(QLatin1String(SharedSuiteKeys::contactNameCache)).toMap();
    }
    // Also true at once when no look-up was started, so a test has to cause the miss first and
    // check the names afterwards.
    bool waitForLookups(PMAppModel &m)
    {
        return runUntil([&] { return m.contactNameWorker().lookupsInFlight() == 0; });
    }
};

TEST_F(ContactNamesModelTest, AMissIsLookedUpOncePerNumberOnOneWorker)
{
    auto book = std::make_shared<GatedContacts>();
    book->contacts = {contact("Ada", "Lovelace", {QStringLiteral("+15550102000")}),
                      contact("Bo", "", {QStringLiteral("+15550103000")})};
    contacts = book;
    PMAppModel &m = makeModel();
    QSignalSpy announced(&m, &PMAppModel::contactNamesChanged);

    // Closed before the first miss, so that both look-ups are sure to be still in flight when they
    // are counted below.
    book->close();
    // Views ask again and again while the first look-up waits on the address book, in any
    // writing of the number.
    for (const char *written : {"+1 555 010 2000", "+15550102000", "(555) 010-2000"})
        EXPECT_EQ(m.cachedContactName(QString::fromLatin1(written)), std::nullopt);
    EXPECT_EQ(m.cachedContactName(QStringLiteral("555 010 3000")), std::nullopt);
    // Four asks but two look-ups: the three writings of the first number share the key
    // +15550102000, and the second number has its own.
    EXPECT_EQ(m.contactNameWorker().lookupsInFlight(), 2);
    EXPECT_TRUE(m.contactNameWorker().isLookingUp(QStringLiteral("+15550102000")));
    book->open();
    ASSERT_TRUE(waitForLookups(m));

    // Every look-up of a key asks the address book for the key itself once.
    EXPECT_EQ(book->queriesOf(QStringLiteral("+15550102000")), 1);
    EXPECT_EQ(book->queriesOf(QStringLiteral("+15550103000")), 1);
    // Both look-ups were pending at the closed gate, so two workers would have shown a maximum of
    // 2 here.
    EXPECT_EQ(book->maxRunning(), 1) << "one worker: the address book is asked one at a time";
    EXPECT_EQ(m.cachedContactName(QStringLiteral("(555) 010-2000")),
              QStringLiteral("Ada Lovelace"));
    // The empty family name adds no trailing space to the full name.
    EXPECT_EQ(m.cachedContactName(QStringLiteral("5550103000")), QStringLiteral("Bo"));
    // One signal for each name found, not one for each time a view asked.
    EXPECT_EQ(announced.size(), 2);
    EXPECT_EQ(sharedNames(),
              (QVariantMap{{QStringLiteral("+15550102000"), QStringLiteral("Ada Lovelace")},
                           {QStringLiteral("+15550103000"), QStringLiteral("Bo")}}));
}

TEST_F(ContactNamesModelTest, ANumberWithoutANameIsNotAskedAgainUntilTheNextRefresh)
{
    auto book = std::make_shared<FakeContactsProvider>();
    contacts = book;
    PMAppModel &m = makeModel();
    QSignalSpy announced(&m, &PMAppModel::contactNamesChanged);

    EXPECT_EQ(m.cachedContactName(QStringLiteral("+15550109999")), std::nullopt);
    ASSERT_TRUE(waitForLookups(m));
    // The default "?" tells the two cases apart: a key that is absent would give "?", while a
    // negative entry gives the stored empty string.
    EXPECT_EQ(m.contactNameCache().value(QStringLiteral("+15550109999"), QStringLiteral("?")),
              QString())
        << "a negative entry";
    EXPECT_TRUE(sharedNames().isEmpty()) << "the shared copy holds names only";
    EXPECT_EQ(announced.size(), 0) << "nothing on screen changes";

    // Taken as a baseline after the first look-up, so the check below does not depend on how many
    // queries one look-up makes.
    const int queries = book->matchQueries();
    EXPECT_EQ(m.cachedContactName(QStringLiteral("+1 555 010 9999")), std::nullopt);
    // The other writing leads to the same key, and its negative entry answers without starting
    // anything.
    EXPECT_EQ(m.contactNameWorker().lookupsInFlight(), 0);
    EXPECT_EQ(book->matchQueries(), queries);

    // The number joins the address book; the refresh forgets the negative entry.
    book->setContacts({contact("New", "Friend", {QStringLiteral("+15550109999")})});
    // No refresh is called here: the change of the address book brings it about once the events
    // run.
    settleEvents();
    EXPECT_FALSE(m.contactNameCache().contains(QStringLiteral("+15550109999")));
    // No conversation has this number, so the refresh only dropped the entry. This ask is a miss
    // again: it returns nothing yet and starts the look-up.
    EXPECT_EQ(m.cachedContactName(QStringLiteral("+15550109999")), std::nullopt);
    ASSERT_TRUE(waitForLookups(m));
    EXPECT_EQ(m.cachedContactName(QStringLiteral("+15550109999")), QStringLiteral("New Friend"));
}

TEST_F(ContactNamesModelTest, WithoutAccessNothingIsLookedUpAndUndecidedAccessIsAskedFor)
{
    auto book = std::make_shared<FakeContactsProvider>();
    book->setContacts({contact("Ada", "", {QStringLiteral("+15550102000")})});
    book->setStatus(ContactsProvider::AuthorizationStatus::denied);
    contacts = book;
    PMAppModel &m = makeModel();

    EXPECT_EQ(m.cachedContactName(QStringLiteral("+15550102000")), std::nullopt);
    m.refreshContactNameCache();
    settleEvents();
    // The counts cannot be negative, so a sum of 0 means that each of the three is 0: no match, no
    // full read and no request for access.
    EXPECT_EQ(book->matchQueries() + book->fullReads() + book->accessRequests(), 0);
    EXPECT_TRUE(m.contactNameCache().isEmpty());

    book->setStatus(ContactsProvider::AuthorizationStatus::notDetermined);
    // The miss returns without a name and leads to the request for access, which the fake answers
    // while the events settle.
    EXPECT_EQ(m.cachedContactName(QStringLiteral("+15550102000")), std::nullopt);
    settleEvents();
    EXPECT_EQ(book->accessRequests(), 1);
    EXPECT_EQ(book->matchQueries(), 0) << "the miss itself looks nothing up";
    // Granted: the next miss looks the number up.
    EXPECT_EQ(m.cachedContactName(QStringLiteral("+15550102000")), std::nullopt);
    ASSERT_TRUE(waitForLookups(m));
    EXPECT_EQ(m.cachedContactName(QStringLiteral("+15550102000")), QStringLiteral("Ada"));
    EXPECT_EQ(m.cachedContactName(QString()), std::nullopt);
    EXPECT_EQ(m.cachedContactName(QStringLiteral("Ada")), std::nullopt) << "no key, no look-up";
}

TEST_F(ContactNamesModelTest, TheListIsResolvedInTheBackgroundAndRetitled)
{
    auto book = std::make_shared<FakeContactsProvider>();
    book->setContacts({contact("Cy", "Book", {QStringLiteral("(555) 010-3000")})});
    contacts = book;
    // With timestamp 20 against 10 this conversation is the newer one and so row 0, which the
    // title checks below rely on.
    conversations::Conversation named = conversationRecord("two", 20, "+1 555 010 3000");
    *named.add_participants() = participantRecord("Me", "+15550000001", true);
    *named.add_participants() = participantRecord("", "+15550103000");
    // Its participant brings a name of its own and is not in the address book.
    conversations::Conversation lettered = conversationRecord("one", 10);
    *lettered.add_participants() = participantRecord("Ada", "+15550102000");
    startReady({named, lettered});
    PMAppModel &m = model();
    ASSERT_EQ(m.conversationList()->count(), 2);
    // The spies are made after the start, so signals sent while starting are not counted.
    QSignalSpy announced(&m, &PMAppModel::contactNamesChanged);
    QSignalSpy retitled(m.conversationList(), &QAbstractItemModel::dataChanged);

    // A stale name from an earlier run is replaced; a negative entry is forgotten first.
    m.setContactName(QStringLiteral("Old Name"), QStringLiteral("+15550103000"));
    m.setContactName(std::nullopt, QStringLiteral("+15550104000"));
    // Setting the two names by hand may have sent signals too; cleared, the counts belong to the
    // refresh alone.
    announced.clear();
    retitled.clear();
    m.refreshContactNameCache();
    // Checked before any event runs: the negative entry goes within the call itself, while the
    // names arrive later.
    EXPECT_FALSE(m.contactNameCache().contains(QStringLiteral("+15550104000")));
    ASSERT_TRUE(runUntil([&] { return announced.size() == 1; }));
    // The address book writes "(555) 010-3000" and the participant "+15550103000"; they meet
    // although the writing differs.
    EXPECT_EQ(m.contactNameCache().value(QStringLiteral("+15550103000")),
              QStringLiteral("Cy Book"));
    // This name can only come from the participant's record, since the address book holds Cy Book
    // alone.
    EXPECT_EQ(m.contactNameCache().value(QStringLiteral("+15550102000")), QStringLiteral("Ada"));
    EXPECT_EQ(sharedNames().value(QStringLiteral("+15550103000")), QStringLiteral("Cy Book"));
    EXPECT_GE(retitled.size(), 1);
    EXPECT_EQ(m.conversationList()->data(m.conversationList()->index(0),
                                         ConversationListModel::TitleRole),
              QStringLiteral("Cy Book"))
        << "a conversation named by a number shows the contact's name";

    // The address book is edited while the application runs: the names follow.
    book->setContacts({contact("Cyrus", "Book", {QStringLiteral("(555) 010-3000")})});
    // The total is 2 because the spy was not cleared: one signal for the refresh above and one for
    // this edit, without a call to refresh.
    ASSERT_TRUE(runUntil([&] { return announced.size() == 2; }));
    EXPECT_EQ(m.conversationList()->data(m.conversationList()->index(0),
                                         ConversationListModel::TitleRole),
              QStringLiteral("Cyrus Book"));
}

} // namespace
} // namespace palomet
