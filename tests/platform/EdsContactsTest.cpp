// GNOME's address book for real: each test runs in a private D-Bus session with a scratch home
// (tests/support/with-private-bus), where Evolution Data Server's registry and address-book
// factory are started by the bus on first use (the test hands the bus their service files).
// Contacts are written with libebook, as GNOME Contacts does; the provider under test reads them on
// its own thread.
#include <libebook/libebook.h>

#include "CombinedContactsProvider.h"
#include "EdsContactsProvider.h"
#include "SessionServices.h"
#include "VCardContactsProvider.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <future>

using namespace palomet;
using namespace std::chrono_literals;

namespace {

// Generous: the daemons start on first use, and sanitizer builds on a loaded machine are slow.
constexpr int WaitMs = 90'000;
// An address at which no bus can be reached. The last test compares the environment variable with
// this exact string, so whatever starts that test must set it letter for letter.
constexpr const char *NoBus = "unix:path=/nonexistent/bus";

// Spins both Qt's and GLib's default loops until `condition` holds.
bool waitFor(const std::function<bool()> &condition, int limitMs = WaitMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds returns without serving
    // a loop, and each time-out follows a fresh test. The limit cannot interrupt a condition that
    // itself blocks.
    while (!condition()) {
        if (timer.elapsed() > limitMs)
            return false;
        // Returns as soon as no Qt event is pending, and after about 20 ms at the latest, so GLib
        // gets its turn and the condition is tested again soon.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Empties GLib's default context without blocking. libebook delivers its signals there,
        // and Qt need not be running on a GLib event dispatcher.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    return true;
}

// Why Evolution Data Server cannot serve here, or empty when it can.
QString edsMissing()
{
    // Null when there is no connection to a session bus, so this has to be ruled out before the
    // calls below.
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return QStringLiteral("no session bus");
    // Both service files are handed over before the bus is asked what it can start; the other way
    // round, the list could lack them. The outcome is judged only by the check below.
    for (const char *name : {"org.gnome.evolution.dataserver.Sources5",
                             "org.gnome.evolution.dataserver.AddressBook10"})
        palomet::test::installSystemSessionService(QLatin1String(name));
    // A failed call yields an empty list, which leaves only services that already run to pass the
    // check below.
    const QStringList activatable = bus->activatableServiceNames().value();
    for (const char *name : {"org.gnome.evolution.dataserver.Sources5",
                             "org.gnome.evolution.dataserver.AddressBook10"}) {
        // A service that already runs is good enough even if the bus could not start it. The first
        // name that fails both checks is the one reported.
        if (!activatable.contains(QLatin1String(name)) &&
            !bus->isServiceRegistered(QLatin1String(name)).value()) {
            return QStringLiteral("%1 cannot be started on the session bus (evolution-data-server "
                                  "is not installed; scripts/setup installs it)")
                .arg(QLatin1String(name));
        }
    }
    return {};
}

// Runs a blocking provider query on another thread, as the application's contact worker does,
// while this thread keeps serving its own libebook objects (the address-book process may wait
// for them).
template <typename Query> auto offThread(Query query)
{
    // The explicit policy matters: a deferred future would never report ready, and the wait below
    // would use up its whole limit. The callers' lambdas capture by reference, which holds because
    // get() returns only once the query has ended.
    auto future = std::async(std::launch::async, std::move(query));
    // The result is not needed: if the limit passes first, get() still waits for the thread, only
    // without serving the loops meanwhile. An exception thrown by the query comes out of get() in
    // the calling thread.
    waitFor([&]() { return future.wait_for(0s) == std::future_status::ready; });
    return future.get();
}

// Keeps the provider's order, since some tests check which contact comes first.
QStringList names(const QList<Contact> &contacts)
{
    QStringList result;
    for (const Contact &contact : contacts)
        result << contact.displayName();
    return result;
}

// May be called inside a waitFor condition, as expectEventually does. The loops then nest: the
// outer wait stands still while the inner one serves events until this query is done.
QStringList namesFor(const ContactsProvider &provider, const QString &number)
{
    return names(offThread([&]() { return provider.contactsMatchingPhoneNumber(number); }));
}

QStringList everyone(const ContactsProvider &provider)
{
    return names(offThread([&]() { return provider.allContacts(); }));
}

// The test's own libebook connection: writes contacts and address books the way GNOME Contacts
// does.
class AddressBooks
{
public:
    AddressBooks() = default;
    // Releases the one reference held on each client and source, then the registry they came from.
    // m_personal is also in m_clients and so gets no release of its own. g_clear_object accepts
    // the null registry left when a test was skipped before open().
    ~AddressBooks()
    {
        for (EClient *client : m_clients)
            g_object_unref(client);
        for (ESource *source : m_created)
            g_object_unref(source);
        g_clear_object(&m_registry);
    }

    // Must succeed before any other method is used, as they need the registry or a client. Returns
    // an empty string on success, otherwise the error's text.
    QString open()
    {
        GError *error = nullptr;
        m_registry = e_source_registry_new_sync(nullptr, &error);
        if (!m_registry)
            return take(error);
        // This call hands over a new reference. It is dropped right after connecting, whether or
        // not that worked, because the client keeps its own.
        ESource *personal = e_source_registry_ref_builtin_address_book(m_registry);
        m_personal = connect(personal, &error);
        g_object_unref(personal);
        return m_personal ? QString() : take(error);
    }

    EClient *personal() const { return m_personal; }

    // A new local address book named `name`, once the registry lists it; nullptr on failure.
    EClient *createBook(const QString &name, ESource **sourceOut = nullptr)
    {
        // A scratch source exists only in this process, with a freshly generated UID, until the
        // commit below passes it to the registry.
        ESource *scratch = e_source_new(nullptr, nullptr, nullptr);
        e_source_set_display_name(scratch, name.toUtf8().constData());
        e_source_set_parent(scratch, "local-stub");
        auto *extension = static_cast<ESourceAddressBook *>(
            e_source_get_extension(scratch, E_SOURCE_EXTENSION_ADDRESS_BOOK));
        e_source_backend_set_backend_name(E_SOURCE_BACKEND(extension), "local");
        GError *error = nullptr;
        const bool committed =
            e_source_registry_commit_source_sync(m_registry, scratch, nullptr, &error);
        // The UID string belongs to the scratch source, so it is copied before that source is
        // released; the wait below looks the book up by it.
        const QByteArray uid = e_source_get_uid(scratch);
        g_object_unref(scratch);
        if (!committed) {
            ADD_FAILURE() << take(error).toStdString();
            return nullptr;
        }
        ESource *source = nullptr;
        // The registry's news arrives through the GLib loop that waitFor serves. Every successful
        // look-up adds a reference, but the first one ends the wait, so exactly one is held.
        waitFor([&]() {
            source = e_source_registry_ref_source(m_registry, uid.constData());
            return source != nullptr;
        });
        if (!source) {
            ADD_FAILURE() << "the registry did not list the new address book";
            return nullptr;
        }
        // m_created owns the reference. The caller gets a borrowed pointer through sourceOut and
        // must not release it.
        m_created << source;
        if (sourceOut)
            *sourceOut = source;
        // The address book process learns of the new book from the registry on its own: until
        // it has, it knows no such source.
        EClient *client = nullptr;
        // Only "not found" is worth another try; any other error ends the wait at once. The error
        // is cleared before each try because GLib expects an empty one, and the last one is kept
        // for the report below.
        waitFor([&]() {
            g_clear_error(&error);
            client = connect(source, &error);
            return client || !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND);
        });
        if (!client)
            ADD_FAILURE() << take(error).toStdString();
        return client;
    }

    // Returns the new contact's UID, which setMobile() and remove() need. A failure is recorded
    // without ending the test, and the result is then empty.
    QString add(EClient *book, const QString &given, const QString &family,
                const QStringList &numbers, const QString &fullName = QString())
    {
        // Empty name parts are left unset rather than stored as empty text, so a card can carry a
        // formatted name alone.
        EContact *contact = e_contact_new();
        if (!given.isEmpty())
            e_contact_set(contact, E_CONTACT_GIVEN_NAME, given.toUtf8().constData());
        if (!family.isEmpty())
            e_contact_set(contact, E_CONTACT_FAMILY_NAME, family.toUtf8().constData());
        if (!fullName.isEmpty())
            e_contact_set(contact, E_CONTACT_FULL_NAME, fullName.toUtf8().constData());
        // Numbers fill these fields in order and anything past the third is dropped. With {"+44 20
        // 7946 0018", "+1 555 010 2000"}, the first becomes the mobile number and the second the
        // home number.
        const EContactField fields[] = {E_CONTACT_PHONE_MOBILE, E_CONTACT_PHONE_HOME,
                                        E_CONTACT_PHONE_BUSINESS};
        for (int i = 0; i < numbers.size() && i < 3; ++i)
            e_contact_set(contact, fields[i], numbers.at(i).toUtf8().constData());
        GError *error = nullptr;
        gchar *uid = nullptr;
        if (!e_book_client_add_contact_sync(E_BOOK_CLIENT(book), contact,
                                            E_BOOK_OPERATION_FLAG_NONE, &uid, nullptr, &error)) {
            ADD_FAILURE() << take(error).toStdString();
        }
        g_object_unref(contact);
        // The UID stays null when adding failed; fromUtf8 turns that into an empty string and
        // g_free accepts it.
        const QString result = QString::fromUtf8(uid);
        g_free(uid);
        return result;
    }

    // Fetches the stored contact, changes one field and writes the whole back, so the name and the
    // other numbers survive. It replaces what add() stored as the first number.
    void setMobile(EClient *book, const QString &uid, const QString &number)
    {
        EContact *contact = nullptr;
        GError *error = nullptr;
        if (!e_book_client_get_contact_sync(E_BOOK_CLIENT(book), uid.toUtf8().constData(), &contact,
                                            nullptr, &error)) {
            ADD_FAILURE() << take(error).toStdString();
            return;
        }
        e_contact_set(contact, E_CONTACT_PHONE_MOBILE, number.toUtf8().constData());
        if (!e_book_client_modify_contact_sync(E_BOOK_CLIENT(book), contact,
                                               E_BOOK_OPERATION_FLAG_NONE, nullptr, &error)) {
            ADD_FAILURE() << take(error).toStdString();
        }
        g_object_unref(contact);
    }

    void remove(EClient *book, const QString &uid)
    {
        GError *error = nullptr;
        if (!e_book_client_remove_contact_by_uid_sync(E_BOOK_CLIENT(book), uid.toUtf8().constData(),
                                                      E_BOOK_OPERATION_FLAG_NONE, nullptr,
                                                      &error)) {
            ADD_FAILURE() << take(error).toStdString();
        }
    }

    // Setting the flag changes only this process's copy of the source. The write sends it to the
    // registry, from which others, the provider included, can learn of it.
    void setEnabled(ESource *source, bool enabled)
    {
        e_source_set_enabled(source, enabled);
        GError *error = nullptr;
        if (!e_source_write_sync(source, nullptr, &error))
            ADD_FAILURE() << take(error).toStdString();
    }

    // Removes the book from the registry only. The ESource object stays alive in m_created until
    // the destructor, so the caller's pointer does not dangle.
    void removeBook(ESource *source)
    {
        GError *error = nullptr;
        if (!e_source_remove_sync(source, nullptr, &error))
            ADD_FAILURE() << take(error).toStdString();
    }

private:
    // Each successful connection is recorded for release in the destructor; failed tries leave
    // nothing behind. The -1 tells libebook not to wait for the back end to reach its data store.
    EClient *connect(ESource *source, GError **error)
    {
        EClient *client = e_book_client_connect_sync(source, guint32(-1), nullptr, error);
        if (client)
            m_clients << client;
        return client;
    }
    // Frees the error it is given. The caller's own pointer is passed by value and not reset, so
    // it must not be used again afterwards.
    static QString take(GError *error)
    {
        const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("failed");
        g_clear_error(&error);
        return text;
    }

    ESourceRegistry *m_registry = nullptr;
    // Borrowed: the reference belongs to m_clients. Null until open() has succeeded.
    EClient *m_personal = nullptr;
    QList<EClient *> m_clients;
    QList<ESource *> m_created;
};

// The tests compare complete lists of contacts, so each needs a personal address book that is
// empty at the start.
class EdsContactsTest : public ::testing::Test
{
protected:
    // A skip or a fatal failure here keeps the test body from running, so the bodies can use
    // personal() without checking it for null.
    void SetUp() override
    {
        const QString missing = edsMissing();
        if (!missing.isEmpty())
            GTEST_SKIP() << "Evolution Data Server is not available: " << missing.toStdString();
        const QString error = m_books.open();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }

    // Looks `number` up after each change the provider announces until `expected` is the
    // answer; fails when the answer stays different.
    static void expectEventually(const EdsContactsProvider &provider, const QString &number,
                                 const QStringList &expected)
    {
        // The look-up is simply repeated on every pass of waitFor, independent of contactsChanged.
        // Names must match in number and order, and an answer that is already right passes at
        // once. The last answer is kept for the failure message.
        QStringList found;
        const bool reached = waitFor([&]() {
            found = namesFor(provider, number);
            return found == expected;
        });
        EXPECT_TRUE(reached) << number.toStdString() << " gave "
                             << found.join(QLatin1String(", ")).toStdString();
    }

    AddressBooks m_books;
};

TEST_F(EdsContactsTest, FindsContactsByEveryWrittenFormOfTheirNumbers)
{
    m_books.add(m_books.personal(), QStringLiteral("Ada"), QStringLiteral("Lovelace"),
                {QStringLiteral("(555) 123-4567")});
    m_books.add(m_books.personal(), QStringLiteral("Grace"), QStringLiteral("Hopper"),
                {QStringLiteral("+44 20 7946 0018"), QStringLiteral("+1 555 010 2000")});
    // A company card: no structured name, only the formatted one.
    m_books.add(m_books.personal(), QString(), QString(), {QStringLiteral("020 7946 0999")},
                QStringLiteral("Corvane Ltd"));
    m_books.add(m_books.personal(), QStringLiteral("No"), QStringLiteral("Number"), {});

    EdsContactsProvider provider;
    struct Case
    {
        QString number;
        QStringList names;
    };
    // Matching must bridge national and international forms: "020 7946 0018" finds the stored "+44
    // 20 7946 0018", and "+15551234567" finds "(555) 123-4567". The last seven digits alone,
    // "123-4567", are too little to match, and text without digits finds nobody.
    const Case cases[] = {
        // The forms a look-up of ten digits tries, and the way the phone stores numbers.
        {QStringLiteral("5551234567"), {QStringLiteral("Ada Lovelace")}},
        {QStringLiteral("+15551234567"), {QStringLiteral("Ada Lovelace")}},
        {QStringLiteral("(555) 123-4567"), {QStringLiteral("Ada Lovelace")}},
        {QStringLiteral("555-123-4567"), {QStringLiteral("Ada Lovelace")}},
        {QStringLiteral("  555 123 4567\n"), {QStringLiteral("Ada Lovelace")}},
        {QStringLiteral("+442079460018"), {QStringLiteral("Grace Hopper")}},
        {QStringLiteral("020 7946 0018"), {QStringLiteral("Grace Hopper")}},
        {QStringLiteral("00442079460018"), {QStringLiteral("Grace Hopper")}},
        {QStringLiteral("5550102000"), {QStringLiteral("Grace Hopper")}},
        {QStringLiteral("15550102000"), {QStringLiteral("Grace Hopper")}},
        {QStringLiteral("+44 20 7946 0999"), {QStringLiteral("Corvane Ltd")}},
        {QStringLiteral("5559999999"), {}},
        {QStringLiteral("123-4567"), {}},
        {QStringLiteral("Ada"), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number.toStdString());
        EXPECT_EQ(namesFor(provider, c.number), c.names);
    }

    EXPECT_EQ(provider.availability(), EdsContactsProvider::Availability::available);
    EXPECT_EQ(provider.authorizationStatus(), ContactsProvider::AuthorizationStatus::authorized);
    // Sorted because this test makes no claim about the order. "No Number" has to be listed
    // although no look-up by number can find it.
    QStringList all = everyone(provider);
    all.sort();
    EXPECT_EQ(all, (QStringList{QStringLiteral("Ada Lovelace"), QStringLiteral("Corvane Ltd"),
                                QStringLiteral("Grace Hopper"), QStringLiteral("No Number")}));
    for (const Contact &contact : offThread([&]() { return provider.allContacts(); })) {
        if (contact.displayName() == QLatin1String("Grace Hopper")) {
            EXPECT_EQ(contact.phoneNumbers.size(), 2);
        }
    }
}

TEST_F(EdsContactsTest, ContactsAddedEditedOrRemovedWhileRunningAreSeenWithoutRestart)
{
    const QString ada = m_books.add(m_books.personal(), QStringLiteral("Ada"),
                                    QStringLiteral("Lovelace"), {QStringLiteral("5551234567")});
    EdsContactsProvider provider;
    int changes = 0;
    QObject::connect(&provider, &ContactsProvider::contactsChanged, [&]() { ++changes; });
    ASSERT_EQ(namesFor(provider, QStringLiteral("+15551234567")),
              QStringList{QStringLiteral("Ada Lovelace")});
    EXPECT_TRUE(namesFor(provider, QStringLiteral("+15557654321")).isEmpty());

    // Counted after the first look-ups, so that changes announced while the provider was loading
    // do not pass for the new contact's.
    const int before = changes;
    const QString grace = m_books.add(m_books.personal(), QStringLiteral("Grace"),
                                      QStringLiteral("Hopper"), {QStringLiteral("555 765 4321")});
    expectEventually(provider, QStringLiteral("+15557654321"), {QStringLiteral("Grace Hopper")});
    // Waited for separately, since the look-up may give the new answer before the signal has been
    // counted.
    EXPECT_TRUE(waitFor([&]() { return changes > before; })) << "the change is announced";

    m_books.setMobile(m_books.personal(), ada, QStringLiteral("555 222 3333"));
    expectEventually(provider, QStringLiteral("5552223333"), {QStringLiteral("Ada Lovelace")});
    // Needs no wait: old and new number belong to one edit of one contact, so once the new one is
    // found the old one must be gone.
    EXPECT_TRUE(namesFor(provider, QStringLiteral("5551234567")).isEmpty());

    m_books.remove(m_books.personal(), grace);
    expectEventually(provider, QStringLiteral("+15557654321"), {});
    EXPECT_EQ(everyone(provider), QStringList{QStringLiteral("Ada Lovelace")});
}

TEST_F(EdsContactsTest, AddressBooksThatAppearChangeOrGoAreFollowed)
{
    m_books.add(m_books.personal(), QStringLiteral("Ada"), QStringLiteral("Personal"),
                {QStringLiteral("5551234567")});
    EdsContactsProvider provider;
    ASSERT_EQ(namesFor(provider, QStringLiteral("5551234567")),
              QStringList{QStringLiteral("Ada Personal")});

    // A second address book, as a phone-sync tool would create one.
    ESource *source = nullptr;
    EClient *phone = m_books.createBook(QStringLiteral("Phone contacts"), &source);
    ASSERT_NE(phone, nullptr);
    m_books.add(phone, QStringLiteral("Grace"), QStringLiteral("Phone"),
                {QStringLiteral("+15557654321")});
    m_books.add(phone, QStringLiteral("Ada"), QStringLiteral("Phone"),
                {QStringLiteral("+1 555 123 4567")});
    expectEventually(provider, QStringLiteral("5557654321"), {QStringLiteral("Grace Phone")});
    // The personal address book answers first.
    EXPECT_EQ(namesFor(provider, QStringLiteral("5551234567")),
              (QStringList{QStringLiteral("Ada Personal"), QStringLiteral("Ada Phone")}));

    // Disabling hides the book but keeps its contacts: Grace must come back on enabling without
    // being added again.
    m_books.setEnabled(source, false);
    expectEventually(provider, QStringLiteral("5557654321"), {});
    m_books.setEnabled(source, true);
    expectEventually(provider, QStringLiteral("5557654321"), {QStringLiteral("Grace Phone")});

    m_books.removeBook(source);
    expectEventually(provider, QStringLiteral("5557654321"), {});
    EXPECT_EQ(everyone(provider), QStringList{QStringLiteral("Ada Personal")});
}

TEST_F(EdsContactsTest, ANameInGnomesAddressBookWinsOverTheVCardFolders)
{
    m_books.add(m_books.personal(), QStringLiteral("Ada"), QStringLiteral("Gnome"),
                {QStringLiteral("5551234567")});
    QTemporaryDir folder;
    QFile card(folder.filePath(QStringLiteral("ada.vcf")));
    ASSERT_TRUE(card.open(QIODevice::WriteOnly));
    // Ada's number is also in the GNOME address book under another name, while Bob is only here.
    // The one shows which source wins, the other that the folder still fills gaps.
    card.write("BEGIN:VCARD\nVERSION:3.0\nN:Card;Ada;;;\nTEL:+1 555 123 4567\nEND:VCARD\n"
               "BEGIN:VCARD\nVERSION:3.0\nN:Card;Bob;;;\nTEL:+1 555 765 4321\nEND:VCARD\n");
    card.close();

    // The order of this list is the precedence under test: the GNOME provider comes first.
    CombinedContactsProvider combined(
        {std::make_shared<EdsContactsProvider>(),
         std::make_shared<VCardContactsProvider>(QStringList{folder.path()})});
    EXPECT_EQ(combined.authorizationStatus(), ContactsProvider::AuthorizationStatus::authorized);
    // Only the first name is checked, so the card's "Ada Card" may follow. value(0) gives an empty
    // string for an empty list, which fails the comparison instead of stopping the program.
    EXPECT_EQ(namesFor(combined, QStringLiteral("+15551234567")).value(0),
              QStringLiteral("Ada Gnome"));
    EXPECT_EQ(namesFor(combined, QStringLiteral("5557654321")),
              QStringList{QStringLiteral("Bob Card")});
    EXPECT_EQ(everyone(combined).value(0), QStringLiteral("Ada Gnome"));
}

// The address book process can fail to start, or not know a book yet, when the provider first
// asks for one: the provider asks again a moment later and follows the book from then on.
TEST(EdsContactsStartTest, ABookThatCouldNotBeOpenedAtFirstIsOpenedAMomentLater)
{
    // Not built on the fixture, whose SetUp would connect to the address book and use up the
    // failing first start. This call also installs the regular service files, so it has to come
    // before the script takes over one of them.
    const QString missing = edsMissing();
    if (!missing.isEmpty())
        GTEST_SKIP() << "Evolution Data Server is not available: " << missing.toStdString();
    // The address book process fails its first start.
    const QString name = QStringLiteral("org.gnome.evolution.dataserver.AddressBook10");
    QFile system(QStringLiteral("/usr/share/dbus-1/services/") + name + QStringLiteral(".service"));
    ASSERT_TRUE(system.open(QIODevice::ReadOnly));
    QByteArray exec;
    // Keeps what follows the five characters of "Exec=", the command that starts the real process,
    // for the script to run later.
    for (const QByteArray &line : system.readAll().split('\n')) {
        if (line.startsWith("Exec="))
            exec = line.mid(5);
    }
    ASSERT_FALSE(exec.isEmpty());
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("factory.sh"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // mkdir succeeds only once. The first start creates the marker directory and exits with an
    // error; later starts find it there and go on to the real command. exec replaces the shell, so
    // the process the bus started becomes the address book itself.
    file.write("if mkdir \"$0.started\" 2>/dev/null; then exit 1; fi\nexec " + exec + '\n');
    file.close();
    ASSERT_TRUE(palomet::test::installSessionService(name, {QStringLiteral("/bin/sh"), script}));

    EdsContactsProvider provider;
    EXPECT_TRUE(namesFor(provider, QStringLiteral("5551234567")).isEmpty());
    // An empty answer alone would prove little. The marker shows that the script really ran, and
    // so that the failing start was spent on the provider and not on the test's own connection
    // below.
    ASSERT_TRUE(QFileInfo::exists(script + QStringLiteral(".started")))
        << "the provider did not ask for its books";

    AddressBooks books;
    const QString error = books.open();
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    books.add(books.personal(), QStringLiteral("Ada"), QStringLiteral("Later"),
              {QStringLiteral("5551234567")});
    QStringList found;
    // The same provider object must find the contact, with nothing but repeated look-ups to prompt
    // it.
    EXPECT_TRUE(waitFor([&]() {
        found = namesFor(provider, QStringLiteral("5551234567"));
        return found == QStringList{QStringLiteral("Ada Later")};
    })) << found.join(QLatin1String(", ")).toStdString();
}

// Run with no session bus at all (a bare window manager), as its own test (the other tests
// give every test a bus on which Evolution Data Server starts).
TEST(EdsContactsWithoutServerTest, IsDeniedAndEmptyAndTheVCardFoldersServeAlone)
{
    if (qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS") != QLatin1String(NoBus))
        GTEST_SKIP() << "runs as platform_eds_unavailable, with DBUS_SESSION_BUS_ADDRESS=" << NoBus;
    QStringList infoLines;
    // A message handler is a plain function pointer, so its lambda cannot capture; this static
    // pointer is its way to the local list. While it is installed, all other messages are
    // swallowed.
    static QStringList *lines = nullptr;
    lines = &infoLines;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &, const QString &message) {
            if (type == QtInfoMsg && message.contains(QLatin1String("Evolution Data Server")))
                lines->append(message);
        });

    QTemporaryDir folder;
    QFile card(folder.filePath(QStringLiteral("bob.vcf")));
    ASSERT_TRUE(card.open(QIODevice::WriteOnly));
    card.write("BEGIN:VCARD\nVERSION:3.0\nN:Card;Bob;;;\nTEL:+1 555 765 4321\nEND:VCARD\n");
    card.close();
    {
        // The inner block destroys the providers before the old handler returns, so anything they
        // log while ending is still counted. eds is kept separately to be questioned apart from
        // the combined provider.
        auto eds = std::make_shared<EdsContactsProvider>();
        CombinedContactsProvider combined(
            {eds, std::make_shared<VCardContactsProvider>(QStringList{folder.path()})});
        // Waits for the start to be decided, so that the denied status and the empty list below
        // are the final answer and not an early one.
        EXPECT_EQ(eds->waitUntilStarted(std::chrono::milliseconds(WaitMs)),
                  EdsContactsProvider::Availability::unavailable);
        EXPECT_EQ(eds->authorizationStatus(), ContactsProvider::AuthorizationStatus::denied);
        EXPECT_TRUE(eds->allContacts().isEmpty());
        // One source that may be read is enough for the combination to count as authorized.
        EXPECT_EQ(combined.authorizationStatus(),
                  ContactsProvider::AuthorizationStatus::authorized);
        EXPECT_EQ(namesFor(combined, QStringLiteral("5557654321")),
                  QStringList{QStringLiteral("Bob Card")});
    }
    // Restored before infoLines goes out of scope, because the handler would otherwise write
    // through a dangling pointer.
    qInstallMessageHandler(previous);
    // Exactly one line: the missing server must be mentioned, but not again for each query.
    EXPECT_EQ(infoLines.size(), 1) << infoLines.join(QLatin1Char('\n')).toStdString();
}

} // namespace
