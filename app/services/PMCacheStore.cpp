/*
 * Caches conversations, messages, media files and link metadata under one root directory, with the
 * first two also held in memory. Saves of conversations and messages take effect in memory at once
 * and reach the disk through delayed writer tasks, which flush() and flushBlocking() cut short.
 * Coroutines queue their disk work on a pool with a single thread, so jobs run in the order they
 * were queued, while the members are changed outside those jobs. clear() raises m_epoch, and
 * coroutines that waited compare it to drop results belonging to the emptied store.
 */
#include "PMCacheStore.h"
#include "CacheFiles.h"

#include "AppLog.h"
#include "PrivateFiles.h"

#include "async/Sleep.h"
#include "async/Spawn.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <string>

namespace palomet {

namespace {

// Every disk job's future is held in a named variable before it is awaited: g++ 12 destroys
// the temporaries of a co_await full-expression (the job's captures among them) while the
// coroutine is still suspended on them.

// Our own files; the caps only keep a damaged or foreign file from eating memory.
constexpr qint64 maxListFileBytes = qint64(512) << 20;
// A shift by 20 multiplies by 1048576, so this cap is 16 MiB (16777216 bytes) and the one above
// 512 MiB.
constexpr qint64 maxLinkFileBytes = qint64(16) << 20;

QString messagesDirOf(const QString &root)
{
    return root + QStringLiteral("/messages");
}
QString mediaDirOf(const QString &root)
{
    return root + QStringLiteral("/media");
}
QString linksDirOf(const QString &root)
{
    return root + QStringLiteral("/links");
}

// --- disk jobs: run on the store's worker thread, touch nothing of the store ------------------

bool writeBytes(const QString &root, const QString &path, const QByteArray &bytes)
{
    // Failures become a plain false here, so that no exception travels through the future into the
    // coroutine that awaits it.
    try {
        // Repeated before each write because clear() removes the whole tree, root included.
        PMCacheStore::ensureDirectories(root);
        PrivateFiles::writeAtomically(path, bytes);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

std::optional<QByteArray> readBytes(const QString &path, qint64 maxBytes)
{
    // An exception gives nullopt without saying why; callers that must tell a missing file from a
    // damaged one ask fileExists() afterwards.
    try {
        return PrivateFiles::read(path, maxBytes);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Empty bytes have two meanings: the encoder failed, or the message has nothing set, which
// protobuf encodes to zero bytes. writeConversations() and writeMessages() therefore look at the
// message before they take an empty result for a failure.
template <class Message> QByteArray encode(const Message &message)
{
    std::string bytes;
    if (!message.SerializeToString(&bytes))
        return {};
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// The list as decoded for a caller, and the file's bytes that stand for it in memory; or, when
// `unreadable`, a file that is there but could not be read or decoded.
struct DecodedConversations
{
    QByteArray bytes;
    ConversationList list;
    bool unreadable = false;
};

// A messages file as decoded; null `response` with `unreadable` for a file that is there but
// could not be read or decoded.
struct DecodedMessages
{
    std::shared_ptr<const client::ListMessagesResponse> response;
    bool unreadable = false;
};

bool fileExists(const QString &path)
{
    return QFileInfo::exists(path);
}

// Said once per file and run, from the event-loop thread: the file name is a hash, never the
// conversation's identifier.
void reportUnreadable(const QString &path)
{
    logError(LogCategory::cache, QStringLiteral("Cache file unreadable, dropped to be rebuilt: ") +
                                     QFileInfo(path).fileName());
}

std::optional<ConversationList> decodeConversations(const QByteArray &bytes)
{
    return CacheFiles::decodeConversations(bytes);
}

// Behind a pointer: a future hands out copies of its result, and a copy of ten thousand
// conversations (and the destruction of the future's own) would be made on the event-loop thread.
std::shared_ptr<DecodedConversations> readConversations(const QString &path)
{
    std::optional<QByteArray> bytes = readBytes(path, maxListFileBytes);
    if (!bytes) {
        // A missing file is an ordinary case and gives a null pointer; only a file that exists
        // counts as unreadable and gets reported.
        if (fileExists(path))
            return std::make_shared<DecodedConversations>(DecodedConversations{{}, {}, true});
        return nullptr;
    }
    std::optional<ConversationList> list = decodeConversations(*bytes);
    if (!list)
        return std::make_shared<DecodedConversations>(DecodedConversations{{}, {}, true});
    // The bytes travel with the list because the list is moved on to the first caller, while the
    // bytes let later loads decode it again without the disk.
    return std::make_shared<DecodedConversations>(
        DecodedConversations{std::move(*bytes), std::move(*list)});
}

DecodedMessages readMessages(const QString &path)
{
    const std::optional<QByteArray> bytes = readBytes(path, maxListFileBytes);
    if (!bytes)
        return {nullptr, fileExists(path)};
    std::shared_ptr<client::ListMessagesResponse> response = CacheFiles::decodeMessages(*bytes);
    if (!response)
        return {nullptr, true};
    return {std::move(response), false};
}

std::optional<QString> findMediaFile(const QString &mediaDir, const QString &known,
                                     const QString &stem)
{
    // The remembered path saves the directory scan, but it is tested first because the file may
    // have been removed since.
    if (!known.isEmpty() && QFileInfo::exists(known))
        return known;
    const QDir dir(mediaDir);
    if (!dir.exists())
        return std::nullopt;
    // A lookup knows the key but not the MIME type, so any extension will do. The dot closes the
    // stem: "ab." finds "ab.jpg" but not "abc.jpg".
    const QString prefix = stem + QLatin1Char('.');
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden, QDir::Unsorted);
    for (const QString &name : names) {
        // A temporary file could share the prefix yet hold only part of the media, so it is never
        // offered as a hit.
        if (name.startsWith(prefix) && !PrivateFiles::isTemporaryFileName(name))
            return dir.filePath(name);
    }
    return std::nullopt;
}

PMCacheStore::CachedMessages cachedMessagesOf(const client::ListMessagesResponse &response)
{
    PMCacheStore::CachedMessages cached;
    // Copied, not moved: the response is shared with the memory cache and possibly with a write in
    // progress.
    cached.messages.assign(response.messages().begin(), response.messages().end());
    // The cursor stays unset when the response has none, which keeps "no cursor" apart from an
    // empty one.
    if (response.has_cursor())
        cached.cursor = response.cursor();
    return cached;
}

} // namespace

// The store has to live in a shared_ptr, since its coroutines and writers rely on
// shared_from_this() and weak_from_this().
std::shared_ptr<PMCacheStore> PMCacheStore::create(QString rootPath, std::shared_ptr<Clock> clock)
{
    return std::make_shared<PMCacheStore>(Passkey{}, std::move(rootPath), std::move(clock));
}

PMCacheStore::PMCacheStore(Passkey, QString rootPath, std::shared_ptr<Clock> clock)
    : m_root(QDir::cleanPath(rootPath)), m_clock(std::move(clock))
{
    // One thread turns the pool into a queue. The order of sweep, writes and the removal in
    // clear() depends on it; with a second thread a write could finish after the removal and bring
    // files back.
    m_disk.setMaxThreadCount(1);
}

PMCacheStore::~PMCacheStore()
{
    // Jobs already queued finish: a write that was asked for is not torn off half way.
    m_disk.waitForDone();
}

// The SHA-256 digest is 32 bytes, so a key is always 64 characters from 0-9 and a-f, whatever the
// length of the identifier or the slashes in it. A messages file is thus named with 67 characters,
// ".pb" included.
QString PMCacheStore::cacheFileKey(const QString &identifier)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(identifier.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString PMCacheStore::conversationsFilePath() const
{
    return m_root + QStringLiteral("/conversations.pb");
}

QString PMCacheStore::messagesFilePath(const QString &conversationID) const
{
    return messagesDirOf(m_root) + QLatin1Char('/') + cacheFileKey(conversationID) +
           QStringLiteral(".pb");
}

QString PMCacheStore::mediaDirectoryPath() const
{
    return mediaDirOf(m_root);
}

QString PMCacheStore::linkFilePath(const QString &url) const
{
    return linksDirOf(m_root) + QLatin1Char('/') + cacheFileKey(url) + QStringLiteral(".lpmeta");
}

void PMCacheStore::ensureDirectories(const QString &rootPath)
{
    // The root comes first because the other three lie inside it.
    for (const QString &dir :
         {rootPath, messagesDirOf(rootPath), mediaDirOf(rootPath), linksDirOf(rootPath)}) {
        PrivateFiles::makeDirectory(dir);
    }
}

void PMCacheStore::sweepOnce()
{
    if (m_swept)
        return;
    // Set when the sweep is queued, not when it has finished, so that calls made in the meantime
    // do not queue a second one.
    m_swept = true;
    // Leftovers of writes that a crash interrupted, removed before this run's first disk job.
    const QString root = m_root;
    // Nobody waits for the sweep; jobs queued after it run after it.
    QFuture<void> sweep = QtConcurrent::run(&m_disk, [root]() {
        // The job captures the root path alone and not the store, so it needs no access to members
        // from the worker thread.
        for (const QString &dir : {root, messagesDirOf(root), mediaDirOf(root), linksDirOf(root)}) {
            PrivateFiles::removeStaleTemporaryFiles(dir);
        }
    });
    Q_UNUSED(sweep);
}

QString PMCacheStore::mediaFileExtension(const QString &mimeType)
{
    // The suffix becomes part of a file name, so only 1 to 16 ASCII letters or digits are let
    // through: "jpg" is kept, while "tar.gz" fails on its dot and becomes "bin".
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{1,16}$"));
    if (mimeType.isEmpty())
        return QStringLiteral("bin");
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
    if (!type.isValid())
        return QStringLiteral("bin");
    const QString suffix = type.preferredSuffix();
    if (!plain.match(suffix).hasMatch())
        return QStringLiteral("bin");
    return suffix;
}

// --- conversation list ----------------------------------------------------------------------

std::optional<ConversationList> PMCacheStore::copyOfSavedConversations()
{
    // A pending source has to be turned into a response first, or the newest save would be missed.
    takeConversationsFromSource();
    if (!m_memoryConversations)
        return std::nullopt;
    // The caller gets its own copy because the response in memory may be in use by a write on the
    // worker.
    return ConversationList(m_memoryConversations->conversations().begin(),
                            m_memoryConversations->conversations().end());
}

// Looks for the list from newest to oldest: a save of this run, then the prefetched list, then the
// file's bytes kept in memory, and at last the file. After each wait the epoch is checked, and
// after a decode or a read the saved state is looked at again. Returns nullopt when there is
// nothing to load or a clear() came in between.
QCoro::Task<std::optional<ConversationList>> PMCacheStore::loadConversations()
{
    auto self = shared_from_this();
    const std::uint64_t epoch = m_epoch;
    // A read that is under way (the start-up prefetch) is joined rather than repeated.
    while (m_conversationsReadInFlight) {
        // Waiting is done in a loop because another waiter, resumed earlier, may already have
        // started a new read.
        auto [completer, completion] = makeCompletion<void>();
        m_conversationsReadWaiters.push_back(std::move(completer));
        co_await completion;
        if (epoch != m_epoch)
            co_return std::nullopt;
    }
    if (m_memoryConversations || m_conversationsSource)
        co_return copyOfSavedConversations();
    if (m_prefetchedConversations) {
        std::optional<ConversationList> handed = std::move(m_prefetchedConversations);
        // A moved-from optional still counts as filled, so it is reset by hand. The prefetched
        // list is handed out once without a copy; later loads decode m_conversationsFileBytes.
        m_prefetchedConversations.reset();
        co_return handed;
    }
    // The job gets its own QByteArray, which shares the data by reference count, so a save or
    // clear() that resets the member during the decode does no harm to it.
    if (m_conversationsFileBytes) {
        // The file was read in this run: decode its bytes again, without touching the disk.
        auto decode = QtConcurrent::run(&m_disk, decodeConversations, *m_conversationsFileBytes);
        std::optional<ConversationList> list = co_await decode;
        if (epoch != m_epoch)
            co_return std::nullopt;
        if (m_memoryConversations || m_conversationsSource)
            co_return copyOfSavedConversations();
        co_return list;
    }
    std::optional<ConversationList> list = co_await readConversationsFile();
    if (epoch != m_epoch)
        co_return std::nullopt;
    // A save that came in while the file was read is newer than the file.
    if (m_memoryConversations || m_conversationsSource)
        co_return copyOfSavedConversations();
    co_return list;
}

void PMCacheStore::prefetchConversations()
{
    // The prefetched list needs no test of its own: it is filled only after
    // m_conversationsFileBytes, which is tested here.
    if (m_memoryConversations || m_conversationsSource || m_conversationsFileBytes ||
        m_conversationsReadInFlight)
        return;
    // The lambda captures nothing and takes the store as a parameter: parameters are copied into
    // the coroutine's frame, whereas captures would go with the temporary lambda at the end of the
    // statement. The returned task is dropped, but a QCoro task starts at once and runs on without
    // it.
    [](std::shared_ptr<PMCacheStore> self) -> QCoro::Task<> {
        const std::uint64_t epoch = self->m_epoch;
        std::optional<ConversationList> list = co_await self->readConversationsFile();
        // The result is discarded when a save or a clear() overtook the read.
        if (epoch == self->m_epoch && !self->m_memoryConversations && !self->m_conversationsSource)
            self->m_prefetchedConversations = std::move(list);
    }(shared_from_this());
}

QCoro::Task<std::optional<ConversationList>> PMCacheStore::readConversationsFile()
{
    auto self = shared_from_this();
    const std::uint64_t epoch = m_epoch;
    // Set before the first wait, so that a load called in the meantime joins this read.
    m_conversationsReadInFlight = true;
    // The first disk job of a run: a start that only reads still clears what a crash left.
    sweepOnce();
    auto read = QtConcurrent::run(&m_disk, readConversations, conversationsFilePath());
    const std::shared_ptr<DecodedConversations> decoded = co_await read;
    // Reset, and the waiters released, ahead of the early returns below, so that neither a damaged
    // file nor a clear() leaves a load waiting for good.
    m_conversationsReadInFlight = false;
    // The list is taken out of the member first, since a resumed waiter may add a new entry to it
    // while this loop runs.
    for (auto &waiter : std::exchange(m_conversationsReadWaiters, {}))
        waiter.resolve();
    if (decoded && decoded->unreadable) {
        reportUnreadable(conversationsFilePath());
        co_return std::nullopt;
    }
    if (epoch != m_epoch || !decoded)
        co_return std::nullopt;
    // Kept even when a save came in during the read: loads look at the saved state before these
    // bytes, so the save still wins.
    m_conversationsFileBytes = std::move(decoded->bytes);
    // Moved out through the shared pointer, which leaves the future's own result empty and avoids
    // copying the list on this thread.
    co_return std::move(decoded->list);
}

void PMCacheStore::saveConversations(ConversationList conversations)
{
    auto response = std::make_shared<client::ListConversationsResponse>();
    response->mutable_conversations()->Reserve(int(conversations.size()));
    for (auto &conversation : conversations)
        *response->add_conversations() = std::move(conversation);
    // A new response replaces the old one instead of changing it, because the worker may still be
    // encoding the old one. The source is dropped below for the same save: the last one wins,
    // whichever form it has.
    m_memoryConversations = std::move(response);
    m_conversationsSource = nullptr;
    armConversationsWriter();
}

// Only remembers how to obtain the list. The source is called when a load, a write or
// flushBlocking() needs it, so several saves in a row build the list once.
void PMCacheStore::saveConversations(ConversationsSource source)
{
    m_conversationsSource = std::move(source);
    // The previous list is now out of date and must not be served in place of the source.
    m_memoryConversations.reset();
    armConversationsWriter();
}

void PMCacheStore::takeConversationsFromSource()
{
    if (!m_conversationsSource)
        return;
    // Taken out of the member before it is called, so that it runs once and a source that reaches
    // back into the store does not start itself again.
    const ConversationsSource source = std::exchange(m_conversationsSource, nullptr);
    ConversationList conversations = source();
    auto response = std::make_shared<client::ListConversationsResponse>();
    response->mutable_conversations()->Reserve(int(conversations.size()));
    for (auto &conversation : conversations)
        *response->add_conversations() = std::move(conversation);
    m_memoryConversations = std::move(response);
}

void PMCacheStore::armConversationsWriter()
{
    // Both of these come from the file, which is older than the save that led here.
    m_conversationsFileBytes.reset();
    m_prefetchedConversations.reset();

    // The sleeping writer holds only a weak pointer, so a pending write does not keep the store
    // alive.
    std::weak_ptr<PMCacheStore> weak = weak_from_this();
    auto clock = m_clock;
    m_pendingConversationsWrite.start(
        [weak, clock](CancellationToken token) {
            return runConversationsWriter(weak, clock, std::move(token));
        },
        "cache conversations writer");
}

QCoro::Task<void> PMCacheStore::runConversationsWriter(std::weak_ptr<PMCacheStore> weak,
                                                       std::shared_ptr<Clock> clock,
                                                       CancellationToken token)
{
    // A cancelled sleep ends without writing. The token is asked once more because the
    // cancellation may arrive just after the sleep has ended.
    if (!co_await sleepFor(clock, conversationsWriteDelay, token) || token.isCancelled())
        co_return;
    if (auto self = weak.lock())
        co_await self->writeConversations();
}

QCoro::Task<void> PMCacheStore::writeConversations()
{
    // The source is resolved here, before the job is queued, so that it is not called on the
    // worker thread.
    takeConversationsFromSource();
    if (!m_memoryConversations)
        co_return;
    auto self = shared_from_this();
    const QString root = m_root;
    const QString path = conversationsFilePath();
    // The job encodes this snapshot, which nobody changes; a save during the write puts a new
    // response into the member and leaves the snapshot alone.
    std::shared_ptr<const client::ListConversationsResponse> snapshot = m_memoryConversations;
    sweepOnce();
    auto write = QtConcurrent::run(&m_disk, [root, path, snapshot]() {
        const QByteArray bytes = encode(*snapshot);
        // An empty encoding of a non-empty list means the encoder failed: write nothing.
        if (bytes.isEmpty() && snapshot->conversations_size() > 0)
            return false;
        return writeBytes(root, path, bytes);
    });
    co_await write;
}

// --- messages ---------------------------------------------------------------------------------

QCoro::Task<std::shared_ptr<const client::ListMessagesResponse>>
PMCacheStore::cachedResponse(const QString &conversationID)
{
    // conversationID is a reference that is used again after the wait, so the caller has to keep
    // its string until this coroutine is done; the callers here await it with a copy of their own.
    if (auto found = m_memoryMessages.constFind(conversationID); found != m_memoryMessages.cend()) {
        touchMessages(conversationID);
        co_return found.value();
    }
    auto self = shared_from_this();
    const std::uint64_t epoch = m_epoch;
    sweepOnce();
    const QString path = messagesFilePath(conversationID);
    auto read = QtConcurrent::run(&m_disk, readMessages, path);
    DecodedMessages outcome = co_await read;
    if (outcome.unreadable)
        reportUnreadable(path);
    std::shared_ptr<const client::ListMessagesResponse> decoded = std::move(outcome.response);
    // A response read before a clear() must not get back into the emptied memory.
    if (epoch != m_epoch)
        co_return std::shared_ptr<const client::ListMessagesResponse>();
    // A save or another read may have filled the entry during the wait. That entry is at least as
    // new as the file, so the decoded response is dropped.
    if (auto found = m_memoryMessages.constFind(conversationID); found != m_memoryMessages.cend()) {
        touchMessages(conversationID);
        co_return found.value();
    }
    if (decoded) {
        m_memoryMessages.insert(conversationID, decoded);
        // Marked as most recent before the trim, which starts with the oldest, so the entry just
        // read is the last candidate for removal.
        touchMessages(conversationID);
        trimMessagesMemory();
    }
    co_return decoded;
}

QCoro::Task<std::optional<PMCacheStore::CachedMessages>>
PMCacheStore::loadMessages(QString conversationID)
{
    auto self = shared_from_this();
    const auto response = co_await cachedResponse(conversationID);
    if (!response)
        co_return std::nullopt;
    co_return cachedMessagesOf(*response);
}

QCoro::Task<bool> PMCacheStore::hasCachedMessages(QString conversationID)
{
    if (m_memoryMessages.contains(conversationID))
        co_return true;
    auto self = shared_from_this();
    const QString path = messagesFilePath(conversationID);
    // Tests only for the file and does not decode it, so true does not promise that the messages
    // can be read.
    auto test = QtConcurrent::run(&m_disk, [path]() { return QFileInfo::exists(path); });
    const bool exists = co_await test;
    // Memory is asked again because a save may have arrived during the wait, and its file follows
    // only after the delay.
    co_return exists || m_memoryMessages.contains(conversationID);
}

void PMCacheStore::saveMessages(const QString &conversationID,
                                client::ListMessagesResponse response)
{
    m_memoryMessages.insert(
        conversationID, std::make_shared<const client::ListMessagesResponse>(std::move(response)));
    // Must precede the trim below: an entry that is not marked could be dropped from memory before
    // any file holds it.
    m_unwrittenMessages.insert(conversationID);
    touchMessages(conversationID);
    scheduleMessagesWrite(conversationID);
    trimMessagesMemory();
}

// Keeps each conversation in the list once, with the longest unused at the front.
void PMCacheStore::touchMessages(const QString &conversationID)
{
    m_messagesRecency.removeOne(conversationID);
    m_messagesRecency.append(conversationID);
}

// Drops the longest unused conversations, but passes over those whose last save is not on disk
// yet. With an excess of 2 and the order A, B, C, D, where B is unwritten, A goes, B is skipped, C
// goes and the loop ends. The index stands still after a removal because the next entry moves into
// its place. Memory can stay above the limit while writes are pending; writeMessages() trims again
// when one is done.
void PMCacheStore::trimMessagesMemory()
{
    qsizetype excess = m_messagesRecency.size() - messagesKeptInMemory;
    for (qsizetype i = 0; i < m_messagesRecency.size() && excess > 0;) {
        const QString conversationID = m_messagesRecency.at(i);
        if (m_unwrittenMessages.contains(conversationID)) {
            ++i;
            continue;
        }
        m_memoryMessages.remove(conversationID);
        m_messagesRecency.removeAt(i);
        --excess;
    }
}

QCoro::Task<void> PMCacheStore::upsertMessage(conversations::Message message)
{
    auto self = shared_from_this();
    const QString conversationID = QString::fromStdString(message.conversationid());
    // Taken before the first wait: a clear() during any of them means the message belongs to
    // the emptied store, and writing it would bring the old session's file back.
    const std::uint64_t epoch = m_epoch;
    // A conversation with neither a memory entry nor a file is left alone. The epoch is compared
    // after the wait, as the operands run from left to right.
    if (!co_await hasCachedMessages(conversationID) || epoch != m_epoch)
        co_return;
    const auto cached = co_await cachedResponse(conversationID);
    if (epoch != m_epoch)
        co_return;
    // From here on nothing waits, so no other change of this conversation can come between the
    // read and the write of its memory entry.
    client::ListMessagesResponse response;
    // A copy, since the cached response is shared and must not change. When the file is there but
    // cannot be decoded, the response stays empty and this message begins the entry anew.
    if (cached)
        response = *cached;
    MessageList messages(response.messages().begin(), response.messages().end());
    const qsizetype index = indexOfSameMessage(messages, message);
    if (index >= 0) {
        // This client's own copy never replaces the phone's copy of that message: the phone's
        // says what became of it.
        if (!isPhonesCopy(message) && isPhonesCopy(messages[std::size_t(index)]))
            co_return;
        messages[std::size_t(index)] = std::move(message);
    } else
        messages.push_back(std::move(message));
    sortMessages(messages);
    // Clears only the messages, so that the cursor and the other fields of the response are
    // carried over.
    response.clear_messages();
    response.mutable_messages()->Reserve(int(messages.size()));
    for (auto &each : messages)
        *response.add_messages() = std::move(each);
    saveMessages(conversationID, std::move(response));
}

QCoro::Task<void> PMCacheStore::removeMessage(QString conversationID, QString messageID)
{
    auto self = shared_from_this();
    const std::uint64_t epoch = m_epoch;
    // An unset ID reads as an empty string in protobuf, so an empty messageID would match the
    // messages that have none; it ends the call instead.
    if (messageID.isEmpty() || !co_await hasCachedMessages(conversationID) || epoch != m_epoch)
        co_return;
    const auto cached = co_await cachedResponse(conversationID);
    if (epoch != m_epoch || !cached)
        co_return;
    // Nothing waits from here on, as in upsertMessage.
    const std::string id = messageID.toStdString();
    client::ListMessagesResponse response = *cached;
    auto *messages = response.mutable_messages();
    const auto kept = std::remove_if(messages->begin(), messages->end(), [&](const auto &message) {
        return message.messageid() == id;
    });
    // Nothing matched, so neither the recency nor the file needs to change.
    if (kept == messages->end())
        co_return;
    messages->erase(kept, messages->end());
    saveMessages(conversationID, std::move(response));
}

void PMCacheStore::scheduleMessagesWrite(const QString &conversationID)
{
    // One slot for each conversation, created at its first save, so that saving one conversation
    // does not disturb the pending write of another.
    auto &slot = m_pendingMessageWrites[conversationID];
    if (!slot)
        slot = std::make_unique<TaskSlot>();
    std::weak_ptr<PMCacheStore> weak = weak_from_this();
    auto clock = m_clock;
    slot->start(
        [weak, clock, conversationID](CancellationToken token) {
            return runMessagesWriter(weak, clock, conversationID, std::move(token));
        },
        "cache messages writer");
}

QCoro::Task<void> PMCacheStore::runMessagesWriter(std::weak_ptr<PMCacheStore> weak,
                                                  std::shared_ptr<Clock> clock,
                                                  QString conversationID, CancellationToken token)
{
    if (!co_await sleepFor(clock, messagesWriteDelay, token) || token.isCancelled())
        co_return;
    if (auto self = weak.lock())
        co_await self->writeMessages(conversationID);
}

QCoro::Task<void> PMCacheStore::writeMessages(QString conversationID)
{
    // The entry may be missing when the writer gets here, for there is nothing to write once the
    // store has been emptied.
    const auto found = m_memoryMessages.constFind(conversationID);
    if (found == m_memoryMessages.cend())
        co_return;
    auto self = shared_from_this();
    const QString root = m_root;
    const QString path = messagesFilePath(conversationID);
    std::shared_ptr<const client::ListMessagesResponse> snapshot = found.value();
    sweepOnce();
    auto write = QtConcurrent::run(&m_disk, [root, path, snapshot]() {
        const QByteArray bytes = encode(*snapshot);
        // Zero bytes are right for a response with nothing set; ByteSizeLong() tells that case
        // from a failed encoding.
        if (bytes.isEmpty() && snapshot->ByteSizeLong() > 0)
            return false;
        return writeBytes(root, path, bytes);
    });
    const bool written = co_await write;
    // The file now holds what memory holds, unless a later save replaced it meanwhile (its
    // own write follows) or the store was emptied.
    if (written && m_memoryMessages.value(conversationID) == snapshot) {
        // Pointers are compared, not contents. If S1 is being written while a save puts S2 in its
        // place, the value is no longer S1 and the conversation stays marked until S2 has been
        // written. Once the mark is gone the entry may be dropped, hence the trim.
        m_unwrittenMessages.remove(conversationID);
        trimMessagesMemory();
    }
}

// --- media and link metadata --------------------------------------------------------------------

QCoro::Task<std::optional<QString>> PMCacheStore::cachedMediaPath(QString mediaKey)
{
    auto self = shared_from_this();
    const std::uint64_t epoch = m_epoch;
    // Empty when no path is remembered, which sends findMediaFile() to the directory scan.
    const QString known = m_memoryMediaPaths.value(mediaKey);
    auto find = QtConcurrent::run(&m_disk, findMediaFile, mediaDirectoryPath(), known,
                                  cacheFileKey(mediaKey));
    const std::optional<QString> found = co_await find;
    if (epoch != m_epoch || !found)
        co_return std::nullopt;
    m_memoryMediaPaths.insert(mediaKey, *found);
    co_return found;
}

QCoro::Task<std::optional<QString>> PMCacheStore::storeMedia(QByteArray bytes, QString mediaKey,
                                                             QString mimeType)
{
    auto self = shared_from_this();
    const std::uint64_t epoch = m_epoch;
    const QString root = m_root;
    // The name is the hashed key, a dot and an extension from the MIME type, such as the 64 hex
    // digits followed by ".jpg"; cachedMediaPath() finds it again by the part up to the dot.
    const QString path = mediaDirectoryPath() + QLatin1Char('/') + cacheFileKey(mediaKey) +
                         QLatin1Char('.') + mediaFileExtension(mimeType);
    sweepOnce();
    auto write =
        QtConcurrent::run(&m_disk, [root, path, bytes]() { return writeBytes(root, path, bytes); });
    const bool written = co_await write;
    if (!written)
        co_return std::nullopt;
    // After a clear() the path is not remembered: the removal is queued behind this write and
    // takes the file with it.
    if (epoch == m_epoch)
        m_memoryMediaPaths.insert(mediaKey, path);
    co_return path;
}

QCoro::Task<std::optional<QByteArray>> PMCacheStore::loadLinkMetadata(QString url)
{
    auto self = shared_from_this();
    const std::uint64_t epoch = m_epoch;
    // Link metadata has no copy in memory, so each load goes to the disk.
    auto read = QtConcurrent::run(&m_disk, readBytes, linkFilePath(url), maxLinkFileBytes);
    std::optional<QByteArray> bytes = co_await read;
    if (epoch != m_epoch)
        co_return std::nullopt;
    co_return bytes;
}

QCoro::Task<void> PMCacheStore::storeLinkMetadata(QByteArray bytes, QString url, Epoch since)
{
    // `since` is the epoch the caller's bytes belong to; another value means that a clear() came
    // after it. One test is enough, because the write is queued below without a wait in between,
    // so a later clear() queues its removal behind it.
    if (since != m_epoch)
        co_return;
    auto self = shared_from_this();
    const QString root = m_root;
    const QString path = linkFilePath(url);
    sweepOnce();
    auto write =
        QtConcurrent::run(&m_disk, [root, path, bytes]() { return writeBytes(root, path, bytes); });
    co_await write;
}

// --- whole store --------------------------------------------------------------------------------

QCoro::Task<void> PMCacheStore::clear()
{
    auto self = shared_from_this();
    // The sleeping writers are stopped first, or they would go on to write into the emptied store.
    m_pendingConversationsWrite.cancel();
    for (auto &[id, slot] : m_pendingMessageWrites)
        slot->cancel();
    m_pendingMessageWrites.clear();
    // Raised before the only wait of this method, so that coroutines suspended elsewhere see the
    // new value when they resume. The members below are emptied in the same stretch, and no caller
    // meets a half-cleared store.
    ++m_epoch;
    m_memoryConversations.reset();
    m_conversationsSource = nullptr;
    m_conversationsFileBytes.reset();
    m_prefetchedConversations.reset();
    m_memoryMessages.clear();
    m_messagesRecency.clear();
    m_unwrittenMessages.clear();
    m_memoryMediaPaths.clear();
    const QString root = m_root;
    // Queued behind every write already handed to the worker, so none of them can recreate
    // the tree afterwards.
    auto removal = QtConcurrent::run(&m_disk, [root]() { QDir(root).removeRecursively(); });
    co_await removal;
}

QCoro::Task<void> PMCacheStore::flush()
{
    auto self = shared_from_this();
    // A running slot stands for a save whose write has not finished. Its delay is cut short and
    // the write is made here instead.
    if (m_pendingConversationsWrite.isRunning()) {
        m_pendingConversationsWrite.cancel();
        co_await writeConversations();
    }
    // The IDs are collected before the first wait, because a save during a wait may add a slot and
    // change the map while it is being walked.
    QStringList pending;
    for (auto &[id, slot] : m_pendingMessageWrites) {
        if (slot->isRunning()) {
            slot->cancel();
            pending.append(id);
        }
    }
    for (const QString &id : pending)
        co_await writeMessages(id);
    // Also covers jobs queued by others, such as media and link writes.
    co_await waitForDisk();
}

// Does the work of flush() without a coroutine: it blocks the calling thread and writes from
// there, so no event loop has to run.
void PMCacheStore::flushBlocking()
{
    sweepOnce();
    // The worker has to be idle before the direct writes below, or a job still queued could put an
    // older version over them.
    m_disk.waitForDone();
    takeConversationsFromSource();
    // The slot tells whether a save is still waiting for its write; a list whose writer has
    // finished is not written again.
    if (m_pendingConversationsWrite.isRunning() && m_memoryConversations) {
        m_pendingConversationsWrite.cancel();
        writeBytes(m_root, conversationsFilePath(), encode(*m_memoryConversations));
    }
    for (auto &[id, slot] : m_pendingMessageWrites) {
        if (!slot->isRunning())
            continue;
        slot->cancel();
        if (const auto found = m_memoryMessages.constFind(id); found != m_memoryMessages.cend())
            writeBytes(m_root, messagesFilePath(id), encode(*found.value()));
    }
}

QCoro::Task<void> PMCacheStore::waitForDisk()
{
    auto self = shared_from_this();
    // An empty job at the end of the queue: with one worker thread it finishes only after the jobs
    // queued before it.
    auto marker = QtConcurrent::run(&m_disk, []() {});
    co_await marker;
}

} // namespace palomet
