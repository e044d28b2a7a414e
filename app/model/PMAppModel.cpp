#include "PMAppModel.h"

#include "QuitGate.h"

#include "services/AppLog.h"
#include "services/RegisteredPreferences.h"

#include "async/Spawn.h"

#include <QDir>

#include <utility>

namespace palomet {

namespace {

template <typename T, typename Signal>
void assign(PMAppModel *model, T &field, T value, Signal signal)
{
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT(model->*signal)();
}

} // namespace

void PMAppModel::Tasks::cancelAllButReconnect()
{
    refreshConversations.cancel();
    pushRegistration.cancel();
    backgroundSyncScheduler.cancel();
    markRead.cancel();
    outgoingTypingStop.cancel();
    remoteTypingClear.cancel();
    linkPrefetch.cancel();
}

PMAppModel::PMAppModel(PMAppEnvironment environment, QObject *parent)
    : QObject(parent), m_environment(std::move(environment)),
      m_store(m_environment.effectiveCredentialsDirectory()),
      m_eventHandler(std::make_shared<PMEventStreamHandler>()),
      m_cache(PMCacheStore::create(
          QDir(m_environment.effectiveCredentialsDirectory()).filePath(QStringLiteral("Cache")),
          m_environment.clock)),
      m_conversations(new ConversationListModel(this)), m_messages(new MessageListModel(this)),
      m_outbox(m_environment.clock),
      m_pendingMessagesFile(std::make_unique<PendingMessagesFile>(
          pendingMessagesFilePath(), [clock = m_environment.clock]() { return clock->wallNow(); })),
      m_unsentVoiceFolder(std::make_unique<UnsentVoiceFolder>(
          QDir(m_environment.storageDirectory).filePath(QStringLiteral("UnsentVoiceMessages"))))
{
    Q_ASSERT(m_environment.defaults);
    Q_ASSERT(m_environment.clientFactory);
    loadContactNameCache();
    setUpContactNames();
    Preferences &defaults = *m_environment.defaults;
    registerDefaults(defaults);
    m_pushConfiguration = PMPushConfiguration::load(defaults);
    m_pushRegistrationStatusText =
        defaults.stringValue(QLatin1String(PreferenceKeys::pushRegistrationStatus));
    m_backgroundSyncStatusText =
        defaults.stringValue(QLatin1String(PreferenceKeys::backgroundSyncStatus));
    m_backgroundSyncLastRunAt =
        defaults.dateValue(QLatin1String(PreferenceKeys::backgroundSyncLastRunAt));
    setUpNotificationsAndPreviews();
    // A recording whose view went while its recorder finished the file is kept all the same.
    QObject::connect(&QuitGate::instance(), &QuitGate::recordingLeft, this,
                     &PMAppModel::requestKeepVoiceRecording);
}

PMAppModel::~PMAppModel()
{
    // Every call still waiting on the client ends with the model: its waiters would otherwise
    // hold the client for an answer that nobody reads.
    m_clientCancel.cancel();
    if (m_client)
        m_client->cancelCalls();
    // A write of the list still waiting reads the list, which goes with the model.
    m_cache->takeConversationsFromSource();
    // The event loop waits on the stream: ending it lets the loop see that the model is gone.
    if (m_eventStream)
        m_eventStream->finish();
}

QString PMAppModel::pendingMessagesFilePath() const
{
    return QDir(m_environment.storageDirectory).filePath(QLatin1String(QueuedMessages::fileName));
}

void PMAppModel::requestStart(bool force)
{
    detach(start(force), "start");
}

void PMAppModel::flushBeforeExit()
{
    // However the process ends, its last turns of the event loop send nothing more.
    beginEnding();
    settleSendsBeforeExit();
    // Messages that arrived in this turn wait for a later one to be saved, which never comes.
    saveDueOpenMessagesNow();
    m_cache->flushBlocking();
    m_pendingMessagesFile->waitForWritesBlocking();
}

// --- published state -------------------------------------------------------------------------

void PMAppModel::setScreen(Screen screen)
{
    assign(this, m_screen, screen, &PMAppModel::screenChanged);
}

void PMAppModel::setConnectionStatusText(const QString &text)
{
    assign(this, m_connectionStatusText, text, &PMAppModel::connectionStatusTextChanged);
}

void PMAppModel::setErrorMessage(std::optional<QString> message)
{
    // Whoever sets the text now owns it: taking a failure back shows none told before it again.
    m_outbox.bannerReplaced();
    publishErrorMessage(std::move(message));
}

void PMAppModel::setPairingQRCodeURL(std::optional<QString> url)
{
    assign(this, m_pairingQRCodeURL, std::move(url), &PMAppModel::pairingQRCodeURLChanged);
}

void PMAppModel::setPairingStatusText(const QString &text)
{
    assign(this, m_pairingStatusText, text, &PMAppModel::pairingStatusTextChanged);
}

void PMAppModel::setGaiaPairingEmoji(std::optional<QString> emoji)
{
    assign(this, m_gaiaPairingEmoji, std::move(emoji), &PMAppModel::gaiaPairingEmojiChanged);
}

void PMAppModel::setIsGaiaPairing(bool value)
{
    assign(this, m_isGaiaPairing, value, &PMAppModel::isGaiaPairingChanged);
}

void PMAppModel::setConversations(ConversationList conversations)
{
    m_conversations->replaceAll(std::move(conversations));
}

void PMAppModel::saveConversationList()
{
    m_cache->saveConversations([list = QPointer<ConversationListModel>(m_conversations)]() {
        return list ? list->rows().toVector() : ConversationList();
    });
}

void PMAppModel::setSelectedConversationID(std::optional<QString> conversationID)
{
    assign(this, m_selectedConversationID, std::move(conversationID),
           &PMAppModel::selectedConversationIDChanged);
}

void PMAppModel::setMessages(MessageList messages)
{
    m_messages->replaceAll(std::move(messages));
    fillOpenConversationPreview();
}

void PMAppModel::setTypingIndicatorText(std::optional<QString> text)
{
    assign(this, m_typingIndicatorText, std::move(text), &PMAppModel::typingIndicatorTextChanged);
}

void PMAppModel::setIsSyncingAllMessages(bool value)
{
    assign(this, m_isSyncingAllMessages, value, &PMAppModel::isSyncingAllMessagesChanged);
}

void PMAppModel::setSyncProgressText(const QString &text)
{
    assign(this, m_syncProgressText, text, &PMAppModel::syncProgressTextChanged);
}

void PMAppModel::setPhoneSettings(std::optional<settings::Settings> settings)
{
    // The phone's settings are replaced whole; every change counts.
    m_phoneSettings = std::move(settings);
    Q_EMIT phoneSettingsChanged();
}

void PMAppModel::setPushRegistrationStatusText(const QString &text)
{
    assign(this, m_pushRegistrationStatusText, text,
           &PMAppModel::pushRegistrationStatusTextChanged);
}

void PMAppModel::setBackgroundSyncStatusText(const QString &text)
{
    assign(this, m_backgroundSyncStatusText, text, &PMAppModel::backgroundSyncStatusTextChanged);
}

void PMAppModel::setBackgroundSyncLastRunAt(std::optional<QDateTime> when)
{
    assign(this, m_backgroundSyncLastRunAt, std::move(when),
           &PMAppModel::backgroundSyncLastRunAtChanged);
}

void PMAppModel::setIsBackgroundSyncRunning(bool value)
{
    assign(this, m_isBackgroundSyncRunning, value, &PMAppModel::isBackgroundSyncRunningChanged);
}

void PMAppModel::setHasOlderMessages(bool value)
{
    assign(this, m_hasOlderMessages, value, &PMAppModel::hasOlderMessagesChanged);
}

void PMAppModel::setIsLoadingOlderMessages(bool value)
{
    assign(this, m_isLoadingOlderMessages, value, &PMAppModel::isLoadingOlderMessagesChanged);
}

// --- client ----------------------------------------------------------------------------------

std::pair<std::uint64_t, std::shared_ptr<GMEventHandler>> PMAppModel::nextClientSource()
{
    const std::uint64_t generation = ++m_lastClientGeneration;
    return {generation, m_eventHandler->sourceFor(generation)};
}

void PMAppModel::setClient(std::shared_ptr<PMClientProtocol> client, std::uint64_t generation)
{
    if (client != m_client) {
        // What still waits on the previous client waits for nothing the model will use: an
        // answer due on its long poll can no longer come, so every call still waiting on it
        // ends now (a send, a retry pass, a page of messages), not never.
        m_clientCancel.cancel();
        m_clientCancel = CancellationToken();
        if (m_client)
            m_client->cancelCalls();
        m_connection = Connection::untried;
    }
    m_client = std::move(client);
    m_clientGeneration = m_client ? generation : 0;
}

} // namespace palomet
