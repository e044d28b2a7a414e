#pragma once

#include "ListOrder.h"

#include "async/Clock.h"
#include "async/Completion.h"
#include "async/TaskSlot.h"

#include "client.pb.h"
#include "conversations.pb.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace palomet {

// The last known state of the paired phone on this computer: the conversation list, the
// messages of every conversation the user opened (with the paging cursor of the last page),
// downloaded media and archived link metadata. The model shows it at start before the client
// connects and writes every change through to it; logout and session invalidation empty it.
//
// Layout under the root ("Cache" in the storage directory; every stem is cacheFileKey() of an
// identifier): "conversations.pb" (a client::ListConversationsResponse holding only the list),
// "messages/<stem>.pb" (a client::ListMessagesResponse), "media/<stem>.<extension>",
// "links/<stem>.lpmeta". Directories are 0700, files 0600 and replaced atomically.
//
// Lives on the event-loop thread and is always held by std::shared_ptr. Reads come from memory
// after the first access of a run, except for messages: those of the last few conversations read
// or saved stay in memory (and every save not yet written), the others are read again from their
// files, so that going through many conversations does not keep them all. Disk work (reading,
// decoding, encoding, writing, removing) runs on one worker thread of its own, in the order it was
// asked for, so the event loop never waits for the disk and a removal never overtakes a write.
// Saves are debounced in the injected clock: the list is written 300 ms and a conversation 500 ms
// after its last save, so a burst of saves ends in one write of what memory holds then. The store
// never reports a failure to its caller: an unreadable file is "nothing cached" (one error line
// names the file, which the next save replaces), a failed write is dropped (memory keeps the state,
// so the next save writes it again). Leftover temporary files of an interrupted write are removed
// before the first disk job of a run.
class PMCacheStore : public std::enable_shared_from_this<PMCacheStore>
{
    struct Passkey
    {
    };

public:
    using Epoch = std::uint64_t;
    static constexpr Clock::Duration conversationsWriteDelay = std::chrono::milliseconds(300);
    static constexpr Clock::Duration messagesWriteDelay = std::chrono::milliseconds(500);
    // Conversations whose messages stay in memory once they are on disk: the open one and the
    // few the user goes back and forth between.
    static constexpr qsizetype messagesKeptInMemory = 8;

    // Nothing is created or read on disk here.
    static std::shared_ptr<PMCacheStore> create(QString rootPath,
                                                std::shared_ptr<Clock> clock = Clock::system());
    PMCacheStore(Passkey, QString rootPath, std::shared_ptr<Clock> clock);
    ~PMCacheStore();
    PMCacheStore(const PMCacheStore &) = delete;
    PMCacheStore &operator=(const PMCacheStore &) = delete;

    // The lower-case hexadecimal SHA-256 of the identifier's UTF-8 bytes: 64 characters.
    static QString cacheFileKey(const QString &identifier);

    const QString &rootPath() const { return m_root; }
    QString conversationsFilePath() const;
    QString messagesFilePath(const QString &conversationID) const;
    QString mediaDirectoryPath() const;
    QString linkFilePath(const QString &url) const;

    // --- conversation list ----------------------------------------------------------------

    // Memory first, else "conversations.pb"; nullopt when nothing readable is cached.
    QCoro::Task<std::optional<ConversationList>> loadConversations();
    // Replaces the list in memory at once and re-arms its writer.
    void saveConversations(ConversationList conversations);
    // The list that `source` gives changed: re-arms the writer, and the list is copied from the
    // source only when the writer runs or the list is asked for. A burst of changes to a long
    // list thus costs one copy and one write, not one per change. The source must stay valid
    // until the next save, clear() or takeConversationsFromSource().
    using ConversationsSource = std::function<ConversationList()>;
    void saveConversations(ConversationsSource source);
    // Copies the source's list now (its owner is going away).
    void takeConversationsFromSource();
    // Starts reading and decoding "conversations.pb" now, so that the next loadConversations()
    // finds the list ready (or joins the read); for the program's start, while its window loads.
    void prefetchConversations();

    // --- messages ---------------------------------------------------------------------------

    struct CachedMessages
    {
        MessageList messages;
        std::optional<client::Cursor> cursor;
    };
    // Memory first, else the conversation's file; nullopt when nothing readable is cached.
    QCoro::Task<std::optional<CachedMessages>> loadMessages(QString conversationID);
    // True when memory holds the conversation or its file exists (the file is not read).
    QCoro::Task<bool> hasCachedMessages(QString conversationID);
    // Stores the response in memory at once and re-arms the conversation's writer.
    void saveMessages(const QString &conversationID, client::ListMessagesResponse response);
    // Merges one message into its conversation's cached list: it replaces the same message
    // (isSameMessage) in its place or is appended, then the list is put in message order; this
    // client's own copy of a message it sent (no messageID but its tmpID) never replaces the
    // phone's. A conversation that was never cached is not started by a message.
    QCoro::Task<void> upsertMessage(conversations::Message message);
    // Takes every message with this identifier out of the conversation's cached list (a deleted
    // message must not come back with the next start). A conversation that was never cached
    // stays so.
    QCoro::Task<void> removeMessage(QString conversationID, QString messageID);
    void scheduleMessagesWrite(const QString &conversationID);

    // --- media and link metadata ------------------------------------------------------------

    // The cached file of a media item, whatever its extension.
    QCoro::Task<std::optional<QString>> cachedMediaPath(QString mediaKey);
    // Writes a media file named by the key, with the usual extension of the MIME type ("bin"
    // when there is none); nullopt when it could not be written.
    QCoro::Task<std::optional<QString>> storeMedia(QByteArray bytes, QString mediaKey,
                                                   QString mimeType);
    // Archived link metadata by address; the file is the store, and no copy is kept in memory
    // (the previews keep their own, unpacked): reads and writes take their turns on the one disk
    // thread, so a read always finds what was stored before it. A store is for the cache as it
    // was at `since` (epoch() when the work that made the bytes began): after a clear() in
    // between the bytes are the old session's and go nowhere.
    QCoro::Task<std::optional<QByteArray>> loadLinkMetadata(QString url);
    QCoro::Task<void> storeLinkMetadata(QByteArray bytes, QString url, Epoch since);

    // The extension a media file of this MIME type gets.
    static QString mediaFileExtension(const QString &mimeType);

    // --- whole store --------------------------------------------------------------------------

    // Changes with every clear(): what was begun under one epoch belongs to it.
    Epoch epoch() const { return m_epoch; }
    // Cancels pending writes, empties memory and removes the root directory with everything
    // in it; no file reappears until the next save.
    QCoro::Task<void> clear();
    // Writes every pending save now instead of at its time, and waits for all disk work.
    QCoro::Task<void> flush();
    // Waits for every disk job asked for so far (writes already due, reads, removals).
    QCoro::Task<void> waitForDisk();
    // As flush(), blocking the calling thread: only for the end of the process, when the event
    // loop no longer runs.
    void flushBlocking();

    // Creates the root and its three directories (0700); the first failure is thrown as
    // PrivateFileError. Blocking: runs on the store's worker thread.
    static void ensureDirectories(const QString &rootPath);

private:
    struct Paths;
    static QCoro::Task<void> runConversationsWriter(std::weak_ptr<PMCacheStore> weak,
                                                    std::shared_ptr<Clock> clock,
                                                    CancellationToken token);
    static QCoro::Task<void> runMessagesWriter(std::weak_ptr<PMCacheStore> weak,
                                               std::shared_ptr<Clock> clock, QString conversationID,
                                               CancellationToken token);
    QCoro::Task<void> writeConversations();
    QCoro::Task<void> writeMessages(QString conversationID);
    // The memory response of a conversation, read from its file on first use. Null when
    // nothing readable is cached.
    QCoro::Task<std::shared_ptr<const client::ListMessagesResponse>>
    cachedResponse(const QString &conversationID);
    // Makes a conversation's messages the most recently used in memory.
    void touchMessages(const QString &conversationID);
    // Lets the least recently used messages that are on disk go, down to messagesKeptInMemory.
    void trimMessagesMemory();
    // Queues the removal of leftover temporary files, once per store.
    void sweepOnce();
    std::optional<ConversationList> copyOfSavedConversations();
    void armConversationsWriter();
    // Reads and decodes the list file on the disk thread; keeps the bytes as the list's memory.
    QCoro::Task<std::optional<ConversationList>> readConversationsFile();

    QString m_root;
    std::shared_ptr<Clock> m_clock;
    // One worker thread: disk jobs run one at a time, in the order they were queued.
    QThreadPool m_disk;
    // Bumped by clear(): a read that was under way when the store was emptied is not put back.
    Epoch m_epoch = 0;
    bool m_swept = false;

    // The list in memory: as last saved, or, until the first save, the bytes of the file as read
    // in this run (decoded again when asked for a second time).
    std::shared_ptr<const client::ListConversationsResponse> m_memoryConversations;
    std::optional<QByteArray> m_conversationsFileBytes;
    // The prefetched list, handed whole to the first load.
    std::optional<ConversationList> m_prefetchedConversations;
    // Set by a save through a source; m_memoryConversations is then out of date.
    ConversationsSource m_conversationsSource;
    bool m_conversationsReadInFlight = false;
    std::vector<Completer<void>> m_conversationsReadWaiters;
    QHash<QString, std::shared_ptr<const client::ListMessagesResponse>> m_memoryMessages;
    // The keys of m_memoryMessages, the most recently used last.
    QList<QString> m_messagesRecency;
    // Saved in memory and not yet written: memory is their only copy, they never go.
    QSet<QString> m_unwrittenMessages;
    QHash<QString, QString> m_memoryMediaPaths;

    TaskSlot m_pendingConversationsWrite;
    std::map<QString, std::unique_ptr<TaskSlot>> m_pendingMessageWrites;
};

} // namespace palomet
