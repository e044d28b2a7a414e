// Start-up: the welcome check, the send queue, the cached state, the event pipe and the stored
// session's client; and the copy of the credentials for the notification extension.
#include "PMAppModel.h"

#include "ErrorKinds.h"

#include "PrivateFiles.h"
#include "async/Spawn.h"
#include "services/AppLog.h"
#include "services/RegisteredPreferences.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace palomet {

namespace {

// A write of the send queue that a crash interrupted leaves its temporary file beside it; it
// holds the user's texts and nothing else would ever remove it. Called before this run writes
// anything there. (The credentials' store and the cache clear their own.)
void sweepInterruptedWrites(const QString &storageDirectory)
{
    const int removed = PrivateFiles::removeStaleTemporaryFiles(storageDirectory);
    if (removed > 0) {
        logInfo(
            LogCategory::app,
            QStringLiteral("Removed %1 temporary file(s) of an interrupted write").arg(removed));
    }
}

} // namespace

QCoro::Task<void> PMAppModel::start(bool force)
{
    if (m_startClaimed)
        co_return;
    if (!force && !m_store.exists()) {
        setScreen(Screen::Welcome);
        co_return;
    }
    // Claimed before anything waits: a second start meanwhile finds the claim and returns.
    m_startClaimed = true;
    m_hasStarted = true;
    setConnectionStatusText(QStringLiteral("Starting..."));
    sweepInterruptedWrites(m_environment.storageDirectory);
    loadPendingMessages();
    detach(restoreUnsentVoiceRecordings(), "restore unsent voice messages");

    QPointer<PMAppModel> alive(this);
    if (m_store.exists()) {
        co_await restoreCachedState();
        if (!alive)
            co_return;
    }
    // Once the cached list is there, so that a notice names its conversation.
    detach(settlePostsOfEarlierRuns(), "settle queued texts posted by an earlier run");
    // The pipe is open before the client exists, so its first event has a consumer.
    openEventPipe();
    co_await bootstrapStoredSession();
}

void PMAppModel::prefetchCachedState()
{
    if (!m_startClaimed && m_store.exists())
        m_cache->prefetchConversations();
}

QCoro::Task<void> PMAppModel::restoreCachedState()
{
    QPointer<PMAppModel> alive(this);
    std::optional<ConversationList> cached = co_await m_cache->loadConversations();
    if (!alive)
        co_return;
    if (cached) {
        sortConversations(*cached);
        setConversations(std::move(*cached));
    }

    std::optional<QString> selection;
    const QString key = QLatin1String(PreferenceKeys::lastSelectedConversationID);
    if (m_environment.defaults->contains(key)) {
        const QString remembered = m_environment.defaults->stringValue(key);
        if (!remembered.isEmpty() && m_conversations->indexOf(remembered) >= 0)
            selection = remembered;
    }
    if (!selection && m_conversations->count() > 0)
        selection = m_conversations->conversationIDAt(0);
    setSelectedConversationID(selection);
    if (!selection)
        co_return;

    std::optional<PMCacheStore::CachedMessages> messages =
        co_await m_cache->loadMessages(*selection);
    // Another conversation may have been chosen meanwhile: its messages are not these.
    if (!alive || m_selectedConversationID != selection)
        co_return;
    if (messages) {
        sortMessages(messages->messages);
        const bool settled = settleSendsOfEarlierRuns(messages->messages, *selection);
        setMessages(std::move(messages->messages));
        m_messagesCursor = std::move(messages->cursor);
        if (settled)
            saveOpenMessages(*selection);
    }
    // The queue is written at once, the cache a moment later: texts typed just before the last
    // run ended may be in the queue alone.
    showQueuedMessages(*selection);
}

QCoro::Task<void> PMAppModel::bootstrapStoredSession()
{
    const auto noClient = [this]() {
        setScreen(Screen::NeedsPairing);
        setConnectionStatusText(QString());
        logInfo(LogCategory::app, QStringLiteral("No auth in store; needs pairing"));
        scheduleBackgroundSync();
    };
    if (!m_store.exists()) {
        noClient();
        co_return;
    }

    QPointer<PMAppModel> alive(this);
    auto [generation, source] = nextClientSource();
    std::shared_ptr<PMClientProtocol> client;
    std::exception_ptr failure;
    try {
        client = co_await m_environment.clientFactory->makeClient(m_store, source);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (failure) {
        if (isSessionExpiredError(failure)) {
            co_await invalidateSession(
                QStringLiteral("Stored session became invalid. Pair your phone again."));
            co_return;
        }
        setScreen(Screen::NeedsPairing);
        setConnectionStatusText(QString());
        const QString text = QStringLiteral("Failed to load auth: ") + describeError(failure);
        setErrorMessage(text);
        logError(LogCategory::app, text);
        scheduleBackgroundSync();
        co_return;
    }
    if (!client) {
        noClient();
        co_return;
    }

    setClient(client, generation);
    if (!client->isLoggedIn()) {
        co_await invalidateSession(
            QStringLiteral("Stored session is no longer valid. Pair again."));
        logError(LogCategory::app,
                 QStringLiteral("Stored auth exists but isLoggedIn=false; forcing re-pair"));
        co_return;
    }
    // The cached list shows while the client connects.
    setScreen(Screen::Ready);
    co_await restoreAppGroupCopy(alive, client);
    if (!alive || m_client != client)
        co_return;
    logInfo(LogCategory::app, QStringLiteral("Loaded auth from store, bootstrapping"));
    std::exception_ptr connectFailure;
    try {
        co_await connect();
    } catch (...) {
        connectFailure = std::current_exception();
    }
    if (alive && connectFailure)
        co_await handleStartupConnectFailure(connectFailure);
}

void PMAppModel::loadPendingMessages()
{
    // (Read already when a reply was kept before the start came this far.)
    readPendingMessagesOnce();
    watchPendingMessages();
    // The texts in an unreadable queue were never sent: the user hears of it, once (the file
    // is out of the way afterwards), and where they are.
    if (!m_pendingMessagesFile->setAsidePath().isEmpty()) {
        setErrorMessage(QStringLiteral("Messages waiting to be sent could not be read and were "
                                       "not sent. They are kept in ") +
                        QDir::toNativeSeparators(m_pendingMessagesFile->setAsidePath()) +
                        QLatin1Char('.'));
    } else if (m_pendingMessagesFile->isSavingBlocked()) {
        setErrorMessage(QStringLiteral("Messages waiting to be sent could not be read from ") +
                        QDir::toNativeSeparators(m_pendingMessagesFile->path()) +
                        QStringLiteral(". Texts sent without a network are not kept across "
                                       "restarts until that file is moved away."));
    }
}

void PMAppModel::loadContactNameCache()
{
    m_contactNameCache.clear();
    Preferences *suite = m_environment.sharedGroup ? m_environment.sharedGroup->suite() : nullptr;
    if (!suite)
        return;
    const QVariant value = suite->value(QLatin1String(SharedSuiteKeys::contactNameCache));
    if (value.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap map = value.toMap();
    QHash<QString, QString> names;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.value().typeId() != QMetaType::QString)
            return;
        names.insert(it.key(), it.value().toString());
    }
    m_contactNameCache = std::move(names);
}

QCoro::Task<void> PMAppModel::restoreAppGroupCopy(QPointer<PMAppModel> model,
                                                  std::shared_ptr<PMClientProtocol> client)
{
    const std::optional<QString> container = model->m_environment.sharedGroup
                                                 ? model->m_environment.sharedGroup->directory()
                                                 : std::nullopt;
    if (!container)
        co_return;
    const QString own = model->m_store.filePath();
    const QString copy = QDir(*container).filePath(QLatin1String(AuthDataStore::fileName));
    QFuture<bool> comparing = QtConcurrent::run([own, copy]() {
        try {
            const std::optional<QByteArray> ours =
                PrivateFiles::read(own, AuthDataStore::maxFileSize);
            const std::optional<QByteArray> theirs =
                PrivateFiles::read(copy, AuthDataStore::maxFileSize);
            return ours && theirs && *ours == *theirs;
        } catch (const PrivateFileError &) {
            return false;
        }
    });
    const bool current = co_await comparing;
    // A session that ended meanwhile has no copy to restore.
    if (current || !model || model->m_client != client)
        co_return;
    logInfo(LogCategory::app, QStringLiteral("The App Group copy of auth_data.json was missing, "
                                             "unreadable or out of date; writing it again"));
    model->copyAuthDataToAppGroup();
}

void PMAppModel::copyAuthDataToAppGroup()
{
    const std::optional<QString> container =
        m_environment.sharedGroup ? m_environment.sharedGroup->directory() : std::nullopt;
    if (!container) {
        logError(LogCategory::app,
                 QStringLiteral("App Group container not available, NSE won't be able to fetch "
                                "messages"));
        return;
    }
    // Written aside and renamed into place (0600): the extension finds the old copy or the new
    // one at every moment, never none.
    try {
        PrivateFiles::copyAtomically(
            m_store.filePath(), QDir(*container).filePath(QLatin1String(AuthDataStore::fileName)));
    } catch (const std::exception &error) {
        logError(LogCategory::app, QStringLiteral("Failed to copy auth_data.json to App Group: ") +
                                       QString::fromUtf8(error.what()));
    }
}

} // namespace palomet
