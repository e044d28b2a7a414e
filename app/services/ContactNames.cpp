/*
 * Turns phone numbers into address-book names. ContactNameLookup does the blocking work: for each
 * book in turn it asks the provider for the number's written forms, then falls back on an index of
 * the whole book. ContactNameWorker runs those calls on a one-thread pool, and its coroutines take
 * the results up again once the job is done. The coroutines hold the shared State themselves, so
 * they do not depend on the worker object after they start. A change of the address book only
 * raises a generation counter, and the index is rebuilt at the next scan that sees a different
 * value.
 */
#include "ContactNames.h"

#include "CombinedContactsProvider.h"
#include "DisplayNames.h"
#include "PhoneNumberKey.h"

#include "async/Spawn.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <climits>
#include <vector>

namespace palomet {

namespace {

// The characters with a numeric property (decimal digits, but also other numerals), by scalar.
QString numericCharacters(const QString &text)
{
    QString out;
    // Walks whole code points, so a numeral stored as a surrogate pair is tested and copied as one
    // character.
    for (char32_t c : text.toUcs4()) {
        if (QChar::isNumber(c))
            out.append(QString::fromUcs4(&c, 1));
    }
    return out;
}

qsizetype scalarCount(const QString &text)
{
    return text.toUcs4().size();
}

// The key of an address-book number's numeric characters, as the whole-book scan compares it.
QString scanKey(const QString &numeric)
{
    // Ten digits and eleven with a leading 1 meet under one key: "5551234567" and "15551234567"
    // both become "+15551234567". Any other length stays as bare digits, without a plus sign.
    const qsizetype count = scalarCount(numeric);
    if (count == 10)
        return QStringLiteral("+1") + numeric;
    if (count == 11 && numeric.startsWith(QLatin1Char('1')))
        return QLatin1Char('+') + numeric;
    return numeric;
}

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

} // namespace

// --- ContactNameLookup -----------------------------------------------------------------------

// The whole-book scan as two maps: the first named contact (in address-book order) with a
// number of each key and of each digit string. A scan then costs two look-ups instead of a pass
// over every number of every contact.
struct ContactNameLookup::ScanIndex
{
    // Runs parallel to the contact list. A contact without a name leaves an empty entry here, but
    // no map points to it.
    std::vector<QString> names;
    // The values of both maps are positions in `names`, so the smaller of two hits is the earlier
    // contact.
    QHash<QString, int> firstByKey;
    QHash<QString, int> firstByDigits;
};

ContactNameLookup::ContactNameLookup(std::shared_ptr<ContactsProvider> provider)
    : m_provider(std::move(provider))
{
    // The cast gives null for any other kind of provider, which then counts as a single book.
    if (const auto *combined = qobject_cast<const CombinedContactsProvider *>(m_provider.get())) {
        for (const auto &part : combined->parts())
            m_books.push_back(Book{part.get(), 0, nullptr});
    } else {
        m_books.push_back(Book{m_provider.get(), 0, nullptr});
    }
}

// Defined here because deleting the books' indexes needs the complete ScanIndex, which the header
// only declares.
ContactNameLookup::~ContactNameLookup() = default;

std::optional<QString> ContactNameLookup::fetchContactName(const QString &number)
{
    const QString key = normalizedPhoneNumber(number);
    if (key.isEmpty())
        return std::nullopt;
    // This asks the provider as a whole. The loop below asks each book again, so one book without
    // access is skipped while the others can still answer.
    if (m_provider->authorizationStatus() != ContactsProvider::AuthorizationStatus::authorized)
        return std::nullopt;
    // Taken from the number as written, not from its key: "(555) 123-4567" gives "5551234567".
    const QString numeric = numericCharacters(number);
    for (Book &book : m_books) {
        if (book.provider->authorizationStatus() !=
            ContactsProvider::AuthorizationStatus::authorized)
            continue;
        if (std::optional<QString> name = matchForms(book, number, key, numeric))
            return name;
        if (std::optional<QString> name = scan(book, key, numeric))
            return name;
    }
    return std::nullopt;
}

std::optional<QString> ContactNameLookup::matchForms(Book &book, const QString &number,
                                                     const QString &key, const QString &numeric)
{
    // The order matters, because the first form that leads to a named contact decides the result.
    QStringList forms{number.trimmed(), key};
    // For "5551234567" this adds "+15551234567", "15551234567", "(555) 123-4567" and
    // "555-123-4567".
    if (scalarCount(numeric) == 10) {
        // The slices are cut from code points, matching the count of ten above. Cutting the
        // QString by index could split a surrogate pair.
        const QList<uint> scalars = numeric.toUcs4();
        const auto part = [&](int from, int count) {
            return QString::fromUcs4(reinterpret_cast<const char32_t *>(scalars.constData()) + from,
                                     count);
        };
        const QString a = part(0, 3);
        const QString b = part(3, 3);
        const QString c = part(6, 4);
        forms << QStringLiteral("+1") + numeric << QLatin1Char('1') + numeric
              << QStringLiteral("(%1) %2-%3").arg(a, b, c)
              << QStringLiteral("%1-%2-%3").arg(a, b, c);
    }
    forms << numeric;
    // Keeps the first of equal forms, so the order of preference stands and the provider is not
    // asked twice for the same text.
    forms.removeDuplicates();
    for (const QString &form : std::as_const(forms)) {
        if (form.isEmpty())
            continue;
        const QList<Contact> matches = book.provider->contactsMatchingPhoneNumber(form);
        if (matches.isEmpty())
            continue;
        // Only the first match of a form is considered. If it has no name, the next form is tried
        // rather than the next match.
        const QString name = matches.first().displayName();
        if (!name.isEmpty())
            return name;
    }
    return std::nullopt;
}

std::optional<QString> ContactNameLookup::scan(Book &book, const QString &key,
                                               const QString &numeric)
{
    // Read before the contacts are fetched. If the book changes during the fetch, the index
    // carries the older generation and the next scan builds it again; reading it afterwards could
    // mark stale contacts as current.
    const quint64 generation = m_generation.load();
    if (!book.index || book.indexGeneration != generation) {
        auto index = std::make_unique<ScanIndex>();
        const QList<Contact> contacts = book.provider->allContacts();
        index->names.resize(std::size_t(contacts.size()));
        for (int i = 0; i < contacts.size(); ++i) {
            const Contact &contact = contacts.at(i);
            QString name = contact.displayName();
            // Nameless contacts stay out of the maps, so they cannot hide a later named contact
            // with the same number.
            if (name.isEmpty())
                continue;
            for (const QString &written : contact.phoneNumbers) {
                const QString digits = numericCharacters(written);
                if (digits.isEmpty())
                    continue;
                // The first contact in address-book order wins.
                const QString key = scanKey(digits);
                if (!index->firstByKey.contains(key))
                    index->firstByKey.insert(key, i);
                if (!index->firstByDigits.contains(digits))
                    index->firstByDigits.insert(digits, i);
            }
            // Moved only after the numbers are entered. The slot is the contact's own position,
            // which is what the maps store.
            index->names[std::size_t(i)] = std::move(name);
        }
        book.index = std::move(index);
        book.indexGeneration = generation;
    }
    const ScanIndex &index = *book.index;
    // INT_MAX means no hit yet. If the key finds position 7 and the digits find position 3, the
    // contact at 3 wins, as it would in a pass through the book from the start.
    int best = INT_MAX;
    if (const auto found = index.firstByKey.constFind(key); found != index.firstByKey.cend())
        best = std::min(best, *found);
    if (!numeric.isEmpty()) {
        if (const auto found = index.firstByDigits.constFind(numeric);
            found != index.firstByDigits.cend())
            best = std::min(best, *found);
    }
    if (best == INT_MAX)
        return std::nullopt;
    return index.names[std::size_t(best)];
}

std::optional<QString> ContactNameLookup::fetchRemembered(const QString &number)
{
    // Outside a bulk run there is no memo, and each call goes to the address book.
    if (!m_memo)
        return fetchContactName(number);
    // A stored nullopt is an answer too, so a number without a contact is not searched for again
    // in the same run.
    if (const auto found = m_memo->constFind(number); found != m_memo->cend())
        return *found;
    std::optional<QString> name = fetchContactName(number);
    m_memo->insert(number, name);
    return name;
}

std::optional<QString>
ContactNameLookup::resolvedParticipantName(const conversations::Participant &participant)
{
    // The display-name rule, answered from the address book instead of the name cache.
    const DisplayNames names([this](const QString &number) -> std::optional<QString> {
        if (number.isEmpty())
            return std::nullopt;
        return fetchRemembered(number);
    });
    return names.participantDisplayName(participant);
}

QHash<QString, QString>
ContactNameLookup::resolveContactNames(const ConversationList &conversations)
{
    QHash<QString, std::optional<QString>> memo;
    m_memo = &memo;
    // Clears the member on every way out, exceptions included, so it never points at the dead
    // local map. It is declared after `memo` and therefore destroyed before it.
    struct Reset
    {
        QHash<QString, std::optional<QString>> *&memo;
        ~Reset() { memo = nullptr; }
    } reset{m_memo};

    QHash<QString, QString> resolved;
    for (const conversations::Conversation &conversation : conversations) {
        int others = 0;
        for (const conversations::Participant &participant : conversation.participants())
            others += participant.isme() ? 0 : 1;
        // A group named by a number is not named after one of its members.
        const QString conversationName = others == 1 ? text(conversation.name()) : QString();
        for (const conversations::Participant &participant : conversation.participants()) {
            if (participant.isme())
                continue;
            const std::optional<QString> name = resolvedParticipantName(participant);
            // The display-name rule falls back on the number itself when it finds no name, and
            // such a result is not worth recording.
            if (!name || looksLikePhoneNumber(*name))
                continue;
            // Each field is keyed on its own, so one participant can fill several entries with the
            // same name. An empty conversation name is skipped below like any empty field.
            const QString candidates[] = {
                text(participant.formattednumber()), text(participant.fullname()),
                text(participant.firstname()), text(participant.id().number()), conversationName};
            for (const QString &candidate : candidates) {
                const QString trimmed = candidate.trimmed();
                if (trimmed.isEmpty() || !looksLikePhoneNumber(trimmed))
                    continue;
                const QString key = normalizedPhoneNumber(trimmed);
                if (!key.isEmpty())
                    resolved.insert(key, *name);
            }
        }
    }
    return resolved;
}

// --- ContactNameWorker -----------------------------------------------------------------------

struct ContactNameWorker::State
{
    QThreadPool pool;
    std::shared_ptr<ContactNameLookup> lookup;
    // Changed only outside the pool's jobs: lookUp inserts a key and the coroutine removes it
    // after its await. The job itself uses nothing but the lookup and the number.
    QSet<QString> inFlight;
    bool accessRequestInFlight = false;
};

namespace {

QCoro::Task<> runLookUp(std::shared_ptr<ContactNameWorker::State> state, QString key,
                        QString number, ContactNameWorker::Done done);

} // namespace

ContactNameWorker::ContactNameWorker(std::shared_ptr<ContactsProvider> provider)
    : m_provider(std::move(provider)), m_state(std::make_shared<State>())
{
    // ContactNameLookup has no locking for its indexes and memo; the single thread is what keeps
    // its calls from overlapping.
    m_state->pool.setMaxThreadCount(1);
    m_state->lookup = std::make_shared<ContactNameLookup>(m_provider);
    // The weak pointer keeps the connection from prolonging the lookup's life. The slot has no
    // receiver object, so it runs in the thread that emits the signal, which is fine for an atomic
    // increment.
    std::weak_ptr<ContactNameLookup> lookup = m_state->lookup;
    m_changed = QObject::connect(m_provider.get(), &ContactsProvider::contactsChanged, [lookup]() {
        if (auto alive = lookup.lock())
            alive->addressBookChanged();
    });
}

ContactNameWorker::~ContactNameWorker()
{
    // Without a receiver object nothing else ends this connection while the provider lives on.
    QObject::disconnect(m_changed);
    // The running look-up finishes now; its result is dropped by whoever waits for it.
    m_state->pool.waitForDone();
}

bool ContactNameWorker::isLookingUp(const QString &key) const
{
    return m_state->inFlight.contains(key);
}

int ContactNameWorker::lookupsInFlight() const
{
    return int(m_state->inFlight.size());
}

bool ContactNameWorker::lookUp(const QString &key, const QString &number, Done done)
{
    // A refused call drops its `done`, which is then never called; the caller learns this from the
    // false.
    if (key.isEmpty() || m_state->inFlight.contains(key))
        return false;
    // Entered before the coroutine starts, so a second request for the key is already refused from
    // here on.
    m_state->inFlight.insert(key);
    detach(runLookUp(m_state, key, number, std::move(done)), "contact name look-up");
    return true;
}

namespace {

// The parameters are taken by value because the coroutine outlives the call that started it, and
// references to the caller's key and number would dangle after the first suspension.
QCoro::Task<> runLookUp(std::shared_ptr<ContactNameWorker::State> state, QString key,
                        QString number, ContactNameWorker::Done done)
{
    const std::shared_ptr<ContactNameLookup> lookup = state->lookup;
    auto job = QtConcurrent::run(&state->pool,
                                 [lookup, number]() { return lookup->fetchContactName(number); });
    std::optional<QString> name = co_await job;
    // Removed before `done` runs, so the callback may start a new look-up of the same key.
    state->inFlight.remove(key);
    done(key, std::move(name));
}

QCoro::Task<> runAccessRequest(std::shared_ptr<ContactNameWorker::State> state,
                               std::shared_ptr<ContactsProvider> provider)
{
    // Catching everything lets the flag below be cleared after a failure as well; otherwise no
    // later request would be made.
    try {
        co_await provider->requestAccess();
    } catch (...) {
        // The answer and its failure do not matter: the next miss or refresh asks the status.
    }
    state->accessRequestInFlight = false;
}

} // namespace

QCoro::Task<QHash<QString, QString>>
ContactNameWorker::resolveContactNames(ConversationList conversations)
{
    // Held locally because the worker may be destroyed while the job is awaited. Nothing after the
    // await uses `this`.
    const std::shared_ptr<State> state = m_state;
    const std::shared_ptr<ContactNameLookup> lookup = state->lookup;
    auto job = QtConcurrent::run(&state->pool, [lookup, list = std::move(conversations)]() {
        return lookup->resolveContactNames(list);
    });
    QHash<QString, QString> resolved = co_await job;
    co_return resolved;
}

void ContactNameWorker::requestAccess()
{
    if (m_state->accessRequestInFlight)
        return;
    m_state->accessRequestInFlight = true;
    detach(runAccessRequest(m_state, m_provider), "contacts access");
}

} // namespace palomet
