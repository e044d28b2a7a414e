// GLib's headers come before Qt's: Qt's "signals" keyword would break GLib's D-Bus headers.
#include <libebook/libebook.h>

#include "EdsContactsProvider.h"

#include "PlatformLog.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <map>

namespace palomet {

namespace {

QString fromUtf8(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

QString takeString(gpointer text)
{
    QString result = fromUtf8(static_cast<const char *>(text));
    g_free(text);
    return result;
}

// Names and numbers as the vCard folders give them: the structured name, else the formatted one.
Contact contactOf(EContact *contact)
{
    Contact result;
    result.givenName = takeString(e_contact_get(contact, E_CONTACT_GIVEN_NAME)).trimmed();
    result.familyName = takeString(e_contact_get(contact, E_CONTACT_FAMILY_NAME)).trimmed();
    if (result.givenName.isEmpty() && result.familyName.isEmpty())
        result.givenName = takeString(e_contact_get(contact, E_CONTACT_FULL_NAME)).trimmed();
    auto *numbers = static_cast<GList *>(e_contact_get(contact, E_CONTACT_TEL));
    for (GList *item = numbers; item; item = item->next) {
        const QString number = fromUtf8(static_cast<const char *>(item->data)).trimmed();
        if (!number.isEmpty())
            result.phoneNumbers << number;
    }
    g_list_free_full(numbers, g_free);
    return result;
}

QString errorText(const GError *error)
{
    return error ? fromUtf8(error->message) : QStringLiteral("unknown error");
}

} // namespace

// What the provider's GLib thread and the querying threads share. Everything but the fields
// marked otherwise is guarded by `mutex`.
struct EdsContactsProvider::Shared
{
    QMutex mutex;
    QWaitCondition changed;
    std::atomic<Availability> availability{Availability::starting};
    // Address books opened whose contents have not arrived in full yet.
    int pendingLoads = 0;
    // Per address book (by order key: the personal one first, then by name), its contacts by
    // identifier.
    std::map<QString, std::map<QString, Contact>> books;
    quint64 generation = 1;
    std::shared_ptr<const ContactIndex> index;
    quint64 indexGeneration = 0;

    // Set once before the thread starts; read-only afterwards.
    GMainContext *context = nullptr;
    GCancellable *cancellable = nullptr;
    std::function<void()> announce;
    std::atomic<bool> announcePending{false};
    // Set on the GLib thread when the provider goes; its loop then ends.
    std::atomic<bool> stopping{false};

    ~Shared()
    {
        g_clear_object(&cancellable);
        if (context)
            g_main_context_unref(context);
    }

    void setAvailability(Availability value)
    {
        QMutexLocker locker(&mutex);
        availability.store(value);
        changed.wakeAll();
    }

    // Coalesces a burst of changes into one contactsChanged.
    void announceChange()
    {
        if (!announcePending.exchange(true))
            announce();
    }
};

namespace {

class EdsSession;

// One open address book on the GLib thread.
struct Book
{
    EdsSession *session = nullptr;
    QString uid;
    QString orderKey;
    EClient *client = nullptr;
    EBookClientView *view = nullptr;
    bool loaded = false;
};

// The GLib side: the registry, the open address books and their views. Lives on the provider's
// thread only, inside that thread's main context; reaches the rest of the provider only through
// Shared.
class EdsSession
{
public:
    explicit EdsSession(std::shared_ptr<EdsContactsProvider::Shared> shared)
        : m_shared(std::move(shared))
    {}
    ~EdsSession()
    {
        for (GSource *source : {m_resyncSource, m_retrySource}) {
            if (source) {
                g_source_destroy(source);
                g_source_unref(source);
            }
        }
        while (!m_books.empty())
            close(m_books.begin()->first);
        if (m_registry) {
            g_signal_handlers_disconnect_by_data(m_registry, this);
            g_object_unref(m_registry);
        }
    }

    void start()
    {
        GError *error = nullptr;
        m_registry = e_source_registry_new_sync(m_shared->cancellable, &error);
        if (!m_registry) {
            qCInfo(lcPlatform).noquote()
                << "No Evolution Data Server on the session bus (" << errorText(error)
                << "); contact names come from the vCard folders only";
            g_clear_error(&error);
            m_shared->setAvailability(EdsContactsProvider::Availability::unavailable);
            return;
        }
        for (const char *signal : {"source-added", "source-removed", "source-changed",
                                   "source-enabled", "source-disabled"}) {
            g_signal_connect_swapped(m_registry, signal, G_CALLBACK(&EdsSession::onSourceEvent),
                                     this);
        }
        // The pending loads are counted before the registry is announced, so that a query
        // made right after waits for the books of this first pass.
        resync(true);
        m_shared->setAvailability(EdsContactsProvider::Availability::available);
        openPending();
        m_shared->announceChange();
    }

private:
    static void onSourceEvent(EdsSession *self, ESource *) { self->scheduleResync(); }

    void scheduleResync()
    {
        if (m_resyncSource)
            return;
        resyncFrom(m_resyncSource, g_idle_source_new());
    }

    // Resyncs when `source` (held in `slot` until then) fires.
    void resyncFrom(GSource *&slot, GSource *source)
    {
        struct Target
        {
            EdsSession *self;
            GSource **slot;
        };
        slot = source;
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                const Target *target = static_cast<Target *>(data);
                g_source_unref(*target->slot);
                *target->slot = nullptr;
                target->self->resync(false);
                target->self->openPending();
                return G_SOURCE_REMOVE;
            },
            new Target{this, &slot}, [](gpointer data) { delete static_cast<Target *>(data); });
        g_source_attach(source, g_main_context_get_thread_default());
    }

    // A book that could not be opened is tried again a few times, later and later: the address
    // book process learns of a new book from the registry on its own, and may not know it yet
    // when the registry has told us ("No such source for UID"); it may also fail to start once.
    // A book that is not open is opened by the next resync.
    void retryOpeningLater(const QString &uid)
    {
        const int failures = ++m_openFailures[uid];
        if (failures > maxOpenRetries || m_retrySource)
            return;
        resyncFrom(m_retrySource, g_timeout_source_new(guint(firstRetryMs << (failures - 1))));
    }

    // Compares the open address books with the enabled ones: closes those that went, and notes
    // the new ones (counted as pending loads) for openPending.
    void resync(bool first)
    {
        std::map<QString, ESource *> enabled;
        GList *sources =
            e_source_registry_list_enabled(m_registry, E_SOURCE_EXTENSION_ADDRESS_BOOK);
        for (GList *item = sources; item; item = item->next) {
            auto *source = static_cast<ESource *>(item->data);
            enabled.emplace(fromUtf8(e_source_get_uid(source)), source);
        }
        QStringList gone;
        for (const auto &[uid, book] : m_books) {
            if (!enabled.count(uid))
                gone << uid;
        }
        for (const QString &uid : std::as_const(gone))
            close(uid);
        for (const auto &[uid, source] : enabled) {
            if (m_books.count(uid) || m_toOpen.count(uid))
                continue;
            m_toOpen.emplace(uid, E_SOURCE(g_object_ref(source)));
            QMutexLocker locker(&m_shared->mutex);
            ++m_shared->pendingLoads;
        }
        g_list_free_full(sources, g_object_unref);
        if (!first && !gone.isEmpty())
            m_shared->announceChange();
    }

    void openPending()
    {
        while (!m_toOpen.empty()) {
            auto next = m_toOpen.begin();
            const QString uid = next->first;
            ESource *source = next->second;
            m_toOpen.erase(next);
            open(uid, source);
            g_object_unref(source);
        }
    }

    void loadEnded(Book &book)
    {
        if (book.loaded)
            return;
        book.loaded = true;
        QMutexLocker locker(&m_shared->mutex);
        --m_shared->pendingLoads;
        m_shared->changed.wakeAll();
    }

    void open(const QString &uid, ESource *source)
    {
        auto book = std::make_unique<Book>();
        book->session = this;
        book->uid = uid;
        // The personal address book first: it wins over another book's name for the same number.
        const bool personal = uid == QLatin1String("system-address-book");
        book->orderKey = (personal ? QStringLiteral("0") : QStringLiteral("1")) +
                         fromUtf8(e_source_get_display_name(source)) + QChar(0) + uid;

        GError *error = nullptr;
        // Not waiting for a remote book to be online: its local copy answers meanwhile.
        book->client =
            e_book_client_connect_sync(source, guint32(-1), m_shared->cancellable, &error);
        if (book->client) {
            g_signal_connect_swapped(book->client, "backend-died",
                                     G_CALLBACK(&EdsSession::onBackendDied), book.get());
            EBookQuery *query = e_book_query_any_field_contains("");
            gchar *sexp = e_book_query_to_string(query);
            e_book_query_unref(query);
            if (!e_book_client_get_view_sync(E_BOOK_CLIENT(book->client), sexp, &book->view,
                                             m_shared->cancellable, &error)) {
                book->view = nullptr;
            }
            g_free(sexp);
        }
        if (!book->client || !book->view) {
            qCInfo(lcPlatform).noquote()
                << "Address book" << uid << "could not be opened:" << errorText(error);
            g_clear_error(&error);
            loadEnded(*book);
            if (book->client) {
                g_signal_handlers_disconnect_by_data(book->client, book.get());
                g_object_unref(book->client);
            }
            retryOpeningLater(uid);
            return;
        }
        m_openFailures.erase(uid);
        // Names and numbers only: nothing else of the contacts crosses the bus.
        GSList *fields = nullptr;
        for (EContactField field : {E_CONTACT_UID, E_CONTACT_NAME, E_CONTACT_GIVEN_NAME,
                                    E_CONTACT_FAMILY_NAME, E_CONTACT_FULL_NAME, E_CONTACT_TEL}) {
            fields = g_slist_append(fields, const_cast<char *>(e_contact_field_name(field)));
        }
        e_book_client_view_set_fields_of_interest(book->view, fields, nullptr);
        g_slist_free(fields);
        g_signal_connect(book->view, "objects-added", G_CALLBACK(&EdsSession::onContacts),
                         book.get());
        g_signal_connect(book->view, "objects-modified", G_CALLBACK(&EdsSession::onContacts),
                         book.get());
        g_signal_connect(book->view, "objects-removed", G_CALLBACK(&EdsSession::onRemoved),
                         book.get());
        g_signal_connect(book->view, "complete", G_CALLBACK(&EdsSession::onComplete), book.get());
        {
            QMutexLocker locker(&m_shared->mutex);
            m_shared->books[book->orderKey];
        }
        e_book_client_view_start(book->view, &error);
        if (error) {
            qCInfo(lcPlatform).noquote()
                << "Address book" << uid << "could not be read:" << errorText(error);
            g_clear_error(&error);
            loadEnded(*book);
        }
        qCDebug(lcPlatform) << "Address book opened" << uid;
        m_books.emplace(uid, std::move(book));
    }

    void close(QString uid)
    {
        const auto found = m_books.find(uid);
        if (found == m_books.end())
            return;
        std::unique_ptr<Book> book = std::move(found->second);
        m_books.erase(found);
        loadEnded(*book);
        if (book->view) {
            g_signal_handlers_disconnect_by_data(book->view, book.get());
            e_book_client_view_stop(book->view, nullptr);
            g_object_unref(book->view);
        }
        if (book->client) {
            g_signal_handlers_disconnect_by_data(book->client, book.get());
            g_object_unref(book->client);
        }
        QMutexLocker locker(&m_shared->mutex);
        m_shared->books.erase(book->orderKey);
        ++m_shared->generation;
        qCDebug(lcPlatform) << "Address book closed" << uid;
    }

    static void onContacts(EBookClientView *, const GSList *contacts, Book *book)
    {
        {
            QMutexLocker locker(&book->session->m_shared->mutex);
            auto &stored = book->session->m_shared->books[book->orderKey];
            for (const GSList *item = contacts; item; item = item->next) {
                auto *contact = static_cast<EContact *>(item->data);
                const QString uid = takeString(e_contact_get(contact, E_CONTACT_UID));
                stored[uid] = contactOf(contact);
            }
            ++book->session->m_shared->generation;
        }
        if (book->loaded)
            book->session->m_shared->announceChange();
    }

    static void onRemoved(EBookClientView *, const GSList *uids, Book *book)
    {
        {
            QMutexLocker locker(&book->session->m_shared->mutex);
            auto &stored = book->session->m_shared->books[book->orderKey];
            for (const GSList *item = uids; item; item = item->next)
                stored.erase(fromUtf8(static_cast<const char *>(item->data)));
            ++book->session->m_shared->generation;
        }
        if (book->loaded)
            book->session->m_shared->announceChange();
    }

    static void onComplete(EBookClientView *, const GError *error, Book *book)
    {
        if (error) {
            qCInfo(lcPlatform).noquote()
                << "Address book" << book->uid << "was read in part:" << errorText(error);
        }
        if (book->loaded)
            return;
        book->session->loadEnded(*book);
        book->session->m_shared->announceChange();
    }

    // The address-book process ended: the book is opened anew (which starts it again).
    static void onBackendDied(Book *book)
    {
        EdsSession *self = book->session;
        qCInfo(lcPlatform).noquote() << "Address book" << book->uid << "lost its backend";
        self->close(book->uid); // frees `book`
        self->m_shared->announceChange();
        self->scheduleResync();
    }

    std::shared_ptr<EdsContactsProvider::Shared> m_shared;
    ESourceRegistry *m_registry = nullptr;
    std::map<QString, std::unique_ptr<Book>> m_books;
    std::map<QString, ESource *> m_toOpen;
    GSource *m_resyncSource = nullptr;
    GSource *m_retrySource = nullptr;
    std::map<QString, int> m_openFailures;
    static constexpr int maxOpenRetries = 5;
    static constexpr guint firstRetryMs = 500;
};

void runSession(const std::shared_ptr<EdsContactsProvider::Shared> &shared)
{
    g_main_context_push_thread_default(shared->context);
    {
        EdsSession session(shared);
        session.start();
        // Not a GMainLoop: a stop requested while the registry was still being reached would
        // be lost on a loop that was not running yet.
        while (!shared->stopping.load())
            g_main_context_iteration(shared->context, TRUE);
    }
    // What the closed objects left behind (their last idle callbacks) runs before the context
    // goes.
    while (g_main_context_iteration(shared->context, FALSE)) {
    }
    g_main_context_pop_thread_default(shared->context);
}

} // namespace

EdsContactsProvider::EdsContactsProvider(QObject *parent)
    : ContactsProvider(parent), m_shared(std::make_shared<Shared>())
{
    m_shared->context = g_main_context_new();
    m_shared->cancellable = g_cancellable_new();
    m_shared->announce = [this]() {
        // Queued to this object's thread; dropped if the object is gone by then (the thread
        // that calls this is joined before that).
        QMetaObject::invokeMethod(
            this,
            [this]() {
                m_shared->announcePending.store(false);
                Q_EMIT contactsChanged();
            },
            Qt::QueuedConnection);
    };
    m_thread = std::thread([shared = m_shared]() { runSession(shared); });
}

EdsContactsProvider::~EdsContactsProvider()
{
    // A registry or address book that does not answer is given up; then the loop ends.
    g_cancellable_cancel(m_shared->cancellable);
    GSource *stop = g_idle_source_new();
    g_source_set_callback(
        stop,
        [](gpointer data) -> gboolean {
            static_cast<Shared *>(data)->stopping.store(true);
            return G_SOURCE_REMOVE;
        },
        m_shared.get(), nullptr);
    g_source_attach(stop, m_shared->context);
    g_source_unref(stop);
    if (m_thread.joinable())
        m_thread.join();
}

EdsContactsProvider::Availability EdsContactsProvider::availability() const
{
    return m_shared->availability.load();
}

EdsContactsProvider::Availability
EdsContactsProvider::waitUntilStarted(std::chrono::milliseconds timeout) const
{
    QDeadlineTimer deadline(timeout);
    QMutexLocker locker(&m_shared->mutex);
    while (m_shared->availability.load() == Availability::starting) {
        if (!m_shared->changed.wait(&m_shared->mutex, deadline))
            break;
    }
    return m_shared->availability.load();
}

ContactsProvider::AuthorizationStatus EdsContactsProvider::authorizationStatus() const
{
    return availability() == Availability::unavailable ? AuthorizationStatus::denied
                                                       : AuthorizationStatus::authorized;
}

QCoro::Task<bool> EdsContactsProvider::requestAccess()
{
    // The user's own address book: nothing to ask.
    co_return authorizationStatus() == AuthorizationStatus::authorized;
}

std::shared_ptr<const ContactIndex> EdsContactsProvider::index() const
{
    QDeadlineTimer deadline(LoadTimeout);
    QMutexLocker locker(&m_shared->mutex);
    while (m_shared->availability.load() == Availability::starting || m_shared->pendingLoads > 0) {
        if (!m_shared->changed.wait(&m_shared->mutex, deadline)) {
            qCInfo(lcPlatform) << "Address books still loading after" << LoadTimeout.count()
                               << "s; names come from what has arrived";
            break;
        }
    }
    if (!m_shared->index || m_shared->indexGeneration != m_shared->generation) {
        QList<Contact> contacts;
        for (const auto &[key, book] : m_shared->books) {
            for (const auto &[uid, contact] : book)
                contacts.append(contact);
        }
        m_shared->index = std::make_shared<const ContactIndex>(std::move(contacts));
        m_shared->indexGeneration = m_shared->generation;
    }
    return m_shared->index;
}

QList<Contact> EdsContactsProvider::contactsMatchingPhoneNumber(const QString &phoneNumber) const
{
    if (authorizationStatus() != AuthorizationStatus::authorized)
        return {};
    return index()->matching(phoneNumber);
}

QList<Contact> EdsContactsProvider::allContacts() const
{
    if (authorizationStatus() != AuthorizationStatus::authorized)
        return {};
    return index()->contacts();
}

} // namespace palomet
