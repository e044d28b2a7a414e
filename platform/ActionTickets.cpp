/*
 * Keeps a small file of one-time tickets, each bound to one action and its exact parameters.
 * Issuing stores a random value beside a digest of the call; redeeming looks the value up, removes
 * it from the file and only then compares the digest and the age. Both run their read, change and
 * write inside one holding of the folder lock, so two processes cannot spend the same ticket. The
 * list is reread from disk on each call, and a failed lock or write ends in refusal.
 */
#include "ActionTickets.h"

#include "PlatformLog.h"
#include "PrivateFiles.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <algorithm>
#include <optional>

namespace palomet {

namespace {

// A file with another version parses as an empty list, so its tickets stop being redeemable and
// the next issue replaces it.
constexpr int TicketsFormatVersion = 1;
// A few thousand bytes hold every ticket there may be; anything far larger is damage.
constexpr qint64 MaxTicketsFileSize = 64 * 1024;
// Must stay a multiple of four, as the bytes are filled as 32-bit words. In base64, 16 bytes take
// 24 characters, of which two are padding that is left off, giving 22.
constexpr int TicketRandomBytes = 16;
// Values this application makes are 22 characters; longer ones are refused unread.
constexpr qsizetype MaxTicketLength = 64;

// Accepts just the URL-safe base64 alphabet without padding, which is what issue() produces; empty
// text is refused.
bool isTicketText(const QString &text)
{
    if (text.isEmpty() || text.size() > MaxTicketLength)
        return false;
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'-' || c == u'_';
    });
}

// An entry is taken whole or not at all: a missing field, a wrong type or a malformed value gives
// nullopt.
std::optional<ActionTicket> ticketFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue ticket = object.value(QLatin1String("ticket"));
    const QJsonValue action = object.value(QLatin1String("action"));
    const QJsonValue digest = object.value(QLatin1String("digest"));
    const QJsonValue issued = object.value(QLatin1String("issued"));
    if (!ticket.isString() || !action.isString() || !digest.isString() || !issued.isDouble())
        return std::nullopt;
    ActionTicket result;
    result.value = ticket.toString();
    result.action = action.toString();
    result.digest = digest.toString().toLatin1();
    // Converting an out-of-range double to an integer is undefined, hence the clamp first. The
    // upper bound lies below 2^53, where a double still holds every whole millisecond.
    result.issuedAtMs = qint64(std::clamp(issued.toDouble(), 0.0, 9.0e15));
    // A SHA-256 digest is 32 bytes, so its hex form is 64 characters.
    if (!isTicketText(result.value) || result.action.isEmpty() || result.digest.size() != 64)
        return std::nullopt;
    return result;
}

} // namespace

// Damage to the file as a whole gives an empty list, while a bad entry is merely skipped and its
// neighbours are kept.
QList<ActionTicket> parseActionTickets(const QByteArray &bytes)
{
    QList<ActionTicket> tickets;
    if (bytes.size() > MaxTicketsFileSize)
        return tickets;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return tickets;
    const QJsonObject root = document.object();
    // toInt() gives 0 for a missing or non-numeric version, which never equals the expected one.
    if (root.value(QLatin1String("version")).toInt() != TicketsFormatVersion)
        return tickets;
    const QJsonArray entries = root.value(QLatin1String("tickets")).toArray();
    for (const QJsonValue &entry : entries) {
        // Counts accepted entries only, so skipped ones use up no room.
        if (tickets.size() >= ActionTickets::Capacity)
            break;
        if (auto ticket = ticketFromJson(entry))
            tickets.append(std::move(*ticket));
    }
    return tickets;
}

QByteArray serializeActionTickets(const QList<ActionTicket> &tickets)
{
    QJsonArray entries;
    for (const ActionTicket &ticket : tickets) {
        entries.append(QJsonObject{{QLatin1String("ticket"), ticket.value},
                                   {QLatin1String("action"), ticket.action},
                                   {QLatin1String("digest"), QString::fromLatin1(ticket.digest)},
                                   {QLatin1String("issued"), double(ticket.issuedAtMs)}});
    }
    const QJsonObject root{{QLatin1String("version"), TicketsFormatVersion},
                           {QLatin1String("tickets"), entries}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

ActionTickets::ActionTickets(QString directory, std::function<qint64()> nowMs,
                             std::chrono::milliseconds lockWait)
    : m_directory(std::move(directory)), m_nowMs(std::move(nowMs)), m_lockWait(lockWait)
{
    if (!m_nowMs)
        m_nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

QString ActionTickets::filePath() const
{
    return QDir(m_directory).filePath(QLatin1String(FileName));
}

// The length counts UTF-8 bytes, not characters. Action "ab" with parameter "c" hashes "2:ab1:c",
// while "a" with "bc" hashes "1:a2:bc".
QByteArray ActionTickets::digestOf(const QString &action, const QStringList &parameters)
{
    // Each part with its length in front: no two different calls give the same bytes.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto add = [&hash](const QString &part) {
        const QByteArray bytes = part.toUtf8();
        hash.addData(QByteArray::number(bytes.size()) + ':');
        hash.addData(bytes);
    };
    add(action);
    for (const QString &parameter : parameters)
        add(parameter);
    return hash.result().toHex();
}

// Runs f while the lock object lives and returns its result; without the lock, f is not run and
// the caller gets the refused value.
template <typename T, typename F> T ActionTickets::withLock(T refused, F &&f) const
{
    // Never taken from a live holder however long it takes (a stalled disk): two holders at
    // once could bring a used ticket back.
    const PrivateFiles::FolderLock lock(m_mutex, m_directory, QStringLiteral("action_tickets.lock"),
                                        "Action tickets'", m_lockWait,
                                        PrivateFiles::FolderLock::onlyWhenHolderEnded);
    if (!lock.isLocked())
        return refused;
    return f();
}

// Call with the lock held. An unreadable file counts as one without tickets, so redeeming then
// fails.
QList<ActionTicket> ActionTickets::readLocked() const
{
    try {
        if (const auto bytes = PrivateFiles::readOwn(filePath(), MaxTicketsFileSize))
            return parseActionTickets(*bytes);
    } catch (const PrivateFileError &error) {
        qCWarning(lcPlatform) << "Action tickets unreadable:" << error.what();
    }
    return {};
}

// Call with the lock held. The result must be checked, since both callers depend on the change
// having reached the file.
bool ActionTickets::writeLocked(const QList<ActionTicket> &tickets) const
{
    try {
        PrivateFiles::writeAtomically(filePath(), serializeActionTickets(tickets));
        return true;
    } catch (const PrivateFileError &error) {
        qCWarning(lcPlatform) << "Action tickets not written:" << error.what();
        return false;
    }
}

QString ActionTickets::issue(const QString &action, const QStringList &parameters)
{
    QByteArray random(TicketRandomBytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()),
                                          TicketRandomBytes / int(sizeof(quint32)));
    ActionTicket ticket;
    ticket.value = QString::fromLatin1(
        random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    ticket.action = action;
    ticket.digest = digestOf(action, parameters);
    ticket.issuedAtMs = m_nowMs();
    const bool written = withLock(false, [&] {
        QList<ActionTicket> tickets = readLocked();
        const qint64 oldest = ticket.issuedAtMs - LifetimeMs;
        // A ticket aged exactly LifetimeMs stays, matching the inclusive limit in redeem().
        tickets.removeIf([&](const ActionTicket &t) { return t.issuedAtMs < oldest; });
        // Makes room for one more: a full list loses its first entry, the one added earliest, and
        // is back at Capacity after the append.
        while (tickets.size() >= Capacity)
            tickets.removeFirst();
        tickets.append(ticket);
        return writeLocked(tickets);
    });
    // The value is handed out only once it is stored; an empty string means failure, and redeem()
    // refuses that too.
    return written ? ticket.value : QString();
}

bool ActionTickets::redeem(const QString &ticket, const QString &action,
                           const QStringList &parameters)
{
    // Malformed text is turned away before the lock is waited for or the file read.
    if (!isTicketText(ticket))
        return false;
    const QByteArray digest = digestOf(action, parameters);
    const qint64 now = m_nowMs();
    return withLock(false, [&] {
        QList<ActionTicket> tickets = readLocked();
        const auto found = std::find_if(tickets.cbegin(), tickets.cend(),
                                        [&](const ActionTicket &t) { return t.value == ticket; });
        if (found == tickets.cend())
            return false;
        // Copied because erasing invalidates the iterator, and the fields are still needed
        // afterwards.
        const ActionTicket named = *found;
        // Naming a ticket spends it even when the action, parameters or age then fail to match, so
        // a value gets a single try.
        tickets.erase(found);
        // A ticket that cannot be used up could be used again.
        if (!writeLocked(tickets))
            return false;
        // A ticket from the future (a clock set back) counts as fresh only within its lifetime.
        const qint64 age = now - named.issuedAtMs;
        return named.action == action && named.digest == digest && age <= LifetimeMs &&
               age >= -LifetimeMs;
    });
}

} // namespace palomet
