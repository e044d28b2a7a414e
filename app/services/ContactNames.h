#pragma once

#include "ListOrder.h"

#include "ContactsProvider.h"

#include <QHash>
#include <QMetaObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace palomet {

// The blocking side of contact names: numbers looked up in the address book. Every call may
// block on the address book, so it runs only on the contact worker, never on the event-loop
// thread. Not thread-safe: one worker uses it, one call at a time.
class ContactNameLookup
{
public:
    explicit ContactNameLookup(std::shared_ptr<ContactsProvider> provider);
    ~ContactNameLookup();

    // The address-book name of a phone number: the first contact that the address book matches
    // to one of the usual written forms of the number (as written, its key, and for ten digits
    // the North American forms), else the first contact in the whole book with a number of the
    // same key or the same digits. nullopt without access, for a text without a key, and when
    // no named contact matches.
    std::optional<QString> fetchContactName(const QString &number);

    // A participant's name: the first or full name the phone gave when it is not a number, else
    // the address-book name of its number (formatted, else plain) or of a first or full name
    // that is one, else the first non-empty of first name, full name, formatted number and
    // number; nullopt when all four are empty.
    std::optional<QString> resolvedParticipantName(const conversations::Participant &participant);

    // The names of every participant (not the user) of every conversation, keyed by each of its
    // phone-number fields: the formatted number, full name, first name and number that read as
    // numbers, and the conversation's name when it reads as one and the conversation has no
    // other participant. A name that is itself a number is never recorded. A later conversation
    // replaces an earlier one's entry for the same key. Each distinct number text is looked up
    // once per run.
    QHash<QString, QString> resolveContactNames(const ConversationList &conversations);

    // The address book changed: what the lookup remembers of it is rebuilt at its next use. Any
    // thread.
    void addressBookChanged() { m_generation.fetch_add(1); }

private:
    struct ScanIndex;
    // One address book asked on its own: the parts of a combined provider, in order, each
    // answering a number completely (forms, then scan) before the next is asked, so that the
    // earlier book's name wins however the later one writes the number.
    struct Book
    {
        ContactsProvider *provider = nullptr;
        quint64 indexGeneration = 0;
        std::unique_ptr<ScanIndex> index;
    };
    std::optional<QString> fetchRemembered(const QString &number);
    std::optional<QString> matchForms(Book &book, const QString &number, const QString &key,
                                      const QString &numeric);
    std::optional<QString> scan(Book &book, const QString &key, const QString &numeric);

    std::shared_ptr<ContactsProvider> m_provider;
    std::atomic<quint64> m_generation{0};
    std::vector<Book> m_books;
    // Number text to result, within one bulk run only.
    QHash<QString, std::optional<QString>> *m_memo = nullptr;
};

// The contact worker: one thread on which every address-book look-up and bulk resolution runs,
// one at a time, and the keys whose look-up is under way, so that a number that many views ask
// for while it is being looked up is looked up once. Lives on the event-loop thread; its
// look-ups outlive it (they end quietly), and its destruction waits for the one that runs.
class ContactNameWorker
{
public:
    explicit ContactNameWorker(std::shared_ptr<ContactsProvider> provider);
    ~ContactNameWorker();
    ContactNameWorker(const ContactNameWorker &) = delete;
    ContactNameWorker &operator=(const ContactNameWorker &) = delete;

    ContactsProvider &provider() const { return *m_provider; }
    bool isLookingUp(const QString &key) const;
    int lookupsInFlight() const;

    // Looks `number` up under `key` unless a look-up of the key is under way; returns whether it
    // started one. `done` runs on the event-loop thread with the result, once the key is no
    // longer under way.
    using Done = std::function<void(const QString &key, std::optional<QString> name)>;
    bool lookUp(const QString &key, const QString &number, Done done);
    // The bulk resolution (ContactNameLookup::resolveContactNames) on the worker.
    QCoro::Task<QHash<QString, QString>> resolveContactNames(ConversationList conversations);
    // Asks the user for access once at a time; the answer is not awaited.
    void requestAccess();

    // What the worker's look-ups share; they hold it until they end.
    struct State;

private:
    std::shared_ptr<ContactsProvider> m_provider;
    std::shared_ptr<State> m_state;
    QMetaObject::Connection m_changed;
};

} // namespace palomet
