#pragma once

#include "ConversationListModel.h"
#include "MessageListModel.h"
#include "Outbox.h"
#include "PMAppEnvironment.h"
#include "PMClientProtocol.h"
#include "PMEventStreamHandler.h"
#include "PendingMessagesFile.h"
#include "QueuedMessage.h"
#include "SendDeadline.h"
#include "SendOutcome.h"
#include "UnsentVoiceFolder.h"

#include "ActiveStateProvider.h"
#include "async/SharedOutcome.h"
#include "async/TaskSlot.h"
#include "services/ContactNames.h"
#include "services/DisplayNames.h"
#include "services/LinkMetadata.h"
#include "services/PMCacheStore.h"
#include "services/PMLinkPreviews.h"
#include "services/PMLocalNotifications.h"
#include "services/PMNotificationDelegate.h"
#include "services/PMPushConfiguration.h"
#include "services/PushRegistrationRules.h"
#include "transport/AuthDataStore.h"

#include "client.pb.h"
#include "events.pb.h"
#include "settings.pb.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace palomet {

class PMAppError;

// The one model of the application: the paired session's published state, which every screen
// reads, and the operations the screens start. It lives on the event-loop thread; its
// operations are coroutines that suspend only where they wait for the client, the cache or
// time, and user actions and events may run in between.
//
// The model keeps the state and the order of steps; the rules with cases live in small classes
// and functions beside it (list order, reconnect delays, error kinds, the send queue file), and
// its own methods are split into files by concern: PMAppModelStartup.cpp, PMAppModelEvents.cpp,
// PMAppModelConnection.cpp, PMAppModelBackground.cpp, ...
//
// Conventions for the files that add operations:
// - an operation is a QCoro::Task<void> method named as the screens know it; QML starts it
//   through a Q_INVOKABLE "request..." starter that runs it detached;
// - after every co_await a method checks `alive` (a QPointer to the model) and ends quietly when
//   the model is gone;
// - delayed and background work of a purpose runs in that purpose's TaskSlot of `m_tasks`
//   (starting one cancels the previous), reads time from the environment's clock and holds the
//   model through a QPointer;
// - failures are logged through AppLog and shown through errorMessage; an expired session
//   (isSessionExpiredError) goes through invalidateSession().
class PMAppModel : public QObject, public PMNotificationActions, public PMNotificationModelView
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes its one model")

    Q_PROPERTY(Screen screen READ screen WRITE setScreen NOTIFY screenChanged)
    Q_PROPERTY(
        QString connectionStatusText READ connectionStatusText NOTIFY connectionStatusTextChanged)
    // Empty while there is no error; hasErrorMessage tells an empty text from none.
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasErrorMessage READ hasErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString pairingQRCodeURL READ pairingQRCodeURLText NOTIFY pairingQRCodeURLChanged)
    // The pairing screen tells an empty link or emoji from none.
    Q_PROPERTY(bool hasPairingQRCodeURL READ hasPairingQRCodeURL NOTIFY pairingQRCodeURLChanged)
    Q_PROPERTY(QString pairingStatusText READ pairingStatusText NOTIFY pairingStatusTextChanged)
    Q_PROPERTY(QString gaiaPairingEmoji READ gaiaPairingEmojiText NOTIFY gaiaPairingEmojiChanged)
    Q_PROPERTY(bool hasGaiaPairingEmoji READ hasGaiaPairingEmoji NOTIFY gaiaPairingEmojiChanged)
    Q_PROPERTY(bool isGaiaPairing READ isGaiaPairing NOTIFY isGaiaPairingChanged)
    Q_PROPERTY(palomet::ConversationListModel *conversations READ conversationList CONSTANT)
    Q_PROPERTY(QString selectedConversationID READ selectedConversationIDText NOTIFY
                   selectedConversationIDChanged)
    Q_PROPERTY(palomet::MessageListModel *messages READ messageList CONSTANT)
    Q_PROPERTY(QString typingIndicatorText READ typingIndicatorTextOrEmpty NOTIFY
                   typingIndicatorTextChanged)
    Q_PROPERTY(
        bool isSyncingAllMessages READ isSyncingAllMessages NOTIFY isSyncingAllMessagesChanged)
    Q_PROPERTY(QString syncProgressText READ syncProgressText NOTIFY syncProgressTextChanged)
    Q_PROPERTY(bool hasPhoneSettings READ hasPhoneSettings NOTIFY phoneSettingsChanged)
    Q_PROPERTY(palomet::PMPushConfiguration pushConfiguration READ pushConfiguration NOTIFY
                   pushConfigurationChanged)
    // Whether pushes reach this installation, so incoming messages need no local notification.
    Q_PROPERTY(bool webPushDeliversNotifications READ webPushDeliversNotifications NOTIFY
                   pushConfigurationChanged)
    Q_PROPERTY(QString pushRegistrationStatusText READ pushRegistrationStatusText NOTIFY
                   pushRegistrationStatusTextChanged)
    Q_PROPERTY(QString backgroundSyncStatusText READ backgroundSyncStatusText NOTIFY
                   backgroundSyncStatusTextChanged)
    // Invalid when there was no successful background sync.
    Q_PROPERTY(QDateTime backgroundSyncLastRunAt READ backgroundSyncLastRunAtOrInvalid NOTIFY
                   backgroundSyncLastRunAtChanged)
    Q_PROPERTY(bool isBackgroundSyncRunning READ isBackgroundSyncRunning NOTIFY
                   isBackgroundSyncRunningChanged)
    Q_PROPERTY(bool hasOlderMessages READ hasOlderMessages NOTIFY hasOlderMessagesChanged)
    Q_PROPERTY(bool isLoadingOlderMessages READ isLoadingOlderMessages NOTIFY
                   isLoadingOlderMessagesChanged)
    // What the conversation screens read besides the published state (PMAppModelScreens.cpp).
    Q_PROPERTY(palomet::Preferences *preferences READ preferences CONSTANT)
    Q_PROPERTY(palomet::ContactsProvider *contactsProvider READ contactsProvider CONSTANT)
    Q_PROPERTY(QVariantMap unsentVoiceRecordings READ unsentVoiceRecordings NOTIFY
                   unsentVoiceRecordingsChanged)

public:
    // The top-level screen. (QML requires enum keys to start with a capital letter.)
    enum class Screen { Welcome, Loading, NeedsPairing, Pairing, Ready };
    Q_ENUM(Screen)

    // One task per purpose; starting a task of a purpose cancels the one before. Session
    // invalidation and logout cancel all of them; the event loop is not among them.
    struct Tasks
    {
        TaskSlot reconnect;
        TaskSlot refreshConversations;
        TaskSlot pushRegistration;
        TaskSlot backgroundSyncScheduler;
        TaskSlot markRead;
        TaskSlot outgoingTypingStop;
        TaskSlot remoteTypingClear;
        TaskSlot linkPrefetch;
        // Runs while the send queue holds texts. It outlives a session that ends: the texts go
        // out through the next one.
        TaskSlot pendingMessagesWatch;

        // In the order invalidation cancels them (the reconnect first, on its own).
        void cancelAllButReconnect();
    };

    // Registers the preferences' defaults and reads what the model starts with (the shared
    // contact-name cache, the push and background-sync status). Creates no file or directory.
    explicit PMAppModel(PMAppEnvironment environment, QObject *parent = nullptr);
    ~PMAppModel() override;

    // --- published state --------------------------------------------------------------------
    Screen screen() const { return m_screen; }
    // The welcome screen sets Loading itself before its forced start.
    void setScreen(Screen screen);
    const QString &connectionStatusText() const { return m_connectionStatusText; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    bool hasErrorMessage() const { return m_errorMessage.has_value(); }
    const std::optional<QString> &pairingQRCodeURL() const { return m_pairingQRCodeURL; }
    QString pairingQRCodeURLText() const { return m_pairingQRCodeURL.value_or(QString()); }
    bool hasPairingQRCodeURL() const { return m_pairingQRCodeURL.has_value(); }
    const QString &pairingStatusText() const { return m_pairingStatusText; }
    const std::optional<QString> &gaiaPairingEmoji() const { return m_gaiaPairingEmoji; }
    QString gaiaPairingEmojiText() const { return m_gaiaPairingEmoji.value_or(QString()); }
    bool hasGaiaPairingEmoji() const { return m_gaiaPairingEmoji.has_value(); }
    bool isGaiaPairing() const { return m_isGaiaPairing; }
    ConversationListModel *conversationList() const { return m_conversations; }
    // The rows as they stand (valid until the list changes); toVector() copies them.
    ConversationListModel::Rows conversations() const { return m_conversations->rows(); }
    const std::optional<QString> &selectedConversationID() const
    {
        return m_selectedConversationID;
    }
    QString selectedConversationIDText() const
    {
        return m_selectedConversationID.value_or(QString());
    }
    MessageListModel *messageList() const { return m_messages; }
    MessageListModel::Rows messages() const { return m_messages->rows(); }
    const std::optional<QString> &typingIndicatorText() const { return m_typingIndicatorText; }
    QString typingIndicatorTextOrEmpty() const { return m_typingIndicatorText.value_or(QString()); }
    bool isSyncingAllMessages() const { return m_isSyncingAllMessages; }
    const QString &syncProgressText() const { return m_syncProgressText; }
    const std::optional<settings::Settings> &phoneSettings() const { return m_phoneSettings; }
    bool hasPhoneSettings() const { return m_phoneSettings.has_value(); }
    const PMPushConfiguration &pushConfiguration() const { return m_pushConfiguration; }
    const QString &pushRegistrationStatusText() const { return m_pushRegistrationStatusText; }
    const QString &backgroundSyncStatusText() const { return m_backgroundSyncStatusText; }
    const std::optional<QDateTime> &backgroundSyncLastRunAt() const
    {
        return m_backgroundSyncLastRunAt;
    }
    QDateTime backgroundSyncLastRunAtOrInvalid() const
    {
        return m_backgroundSyncLastRunAt.value_or(QDateTime());
    }
    bool isBackgroundSyncRunning() const { return m_isBackgroundSyncRunning; }
    bool hasOlderMessages() const { return m_hasOlderMessages; }
    bool isLoadingOlderMessages() const { return m_isLoadingOlderMessages; }

    // --- services and private state, for the model's files and for tests ------------------
    const PMAppEnvironment &environment() const { return m_environment; }
    const AuthDataStore &store() const { return m_store; }
    const std::shared_ptr<PMCacheStore> &cache() const { return m_cache; }
    const std::shared_ptr<PMEventStreamHandler> &eventHandler() const { return m_eventHandler; }
    const std::shared_ptr<PMClientProtocol> &client() const { return m_client; }
    // Counts the clients the model made; events of a client carry its generation.
    std::uint64_t clientGeneration() const { return m_clientGeneration; }
    bool hasStarted() const { return m_hasStarted; }
    bool isEventLoopRunning() const { return m_eventLoopStarted; }
    const std::optional<client::Cursor> &messagesCursor() const { return m_messagesCursor; }
    const QHash<QString, QString> &contactNameCache() const { return m_contactNameCache; }
    // The texts that wait to go (for the network, a reconnect or the phone's word), oldest send
    // first.
    std::vector<QueuedMessage> pendingMessageQueue() const { return m_outbox.queue(); }
    const Outbox &outbox() const { return m_outbox; }
    int reconnectAttempts() const { return m_reconnectAttempts; }
    Tasks &tasks() { return m_tasks; }
    // "pending_messages.json" in the storage directory.
    QString pendingMessagesFilePath() const;

    // --- start-up ---------------------------------------------------------------------------

    // Without credentials and without `force`: the welcome screen. Otherwise, once per process:
    // the send queue, the cached conversations and messages, the event loop, and the stored
    // session's client, connected when it is logged in. Returns after that connect attempt.
    QCoro::Task<void> start(bool force);
    Q_INVOKABLE void requestStart(bool force);
    // With stored credentials, starts reading the cached conversation list now, so that start
    // finds it decoded; the program calls it while its window loads.
    void prefetchCachedState();
    // Copies "auth_data.json" into the shared group container for the notification extension.
    void copyAuthDataToAppGroup();

    // --- events -----------------------------------------------------------------------------

    // Turns one protocol event into state. Never throws.
    QCoro::Task<void> handleEvent(GMEvent event, std::uint64_t clientGeneration);

    // --- local message and conversation-list updates (PMAppModelLocalUpdates.cpp) ----------
    // Sends, the send queue and incoming messages change the two lists only through these, so
    // that a message reaching them more than once (optimistic, then echoed with its temporary
    // identifier or its message identifier) stays one entry. None of them suspends.

    // A message of the open conversation replaces the same message (isSameMessage) in its
    // place or is added, in message order; a message of any other conversation changes nothing,
    // and neither does this client's copy of a message whose phone copy the list shows.
    void upsertOpenConversationMessage(const conversations::Message &message);
    // The message becomes its conversation's latest (preview, sender, status, time) unless it
    // is older than what the entry shows; `markUnread` sets the unread mark in any case. The
    // list stays in conversation order and is saved to the cache. Returns false, changing
    // nothing, when the conversation is not in the list.
    bool applyMessageToConversationList(const conversations::Message &message, bool markUnread);
    // Sets the status of the open conversation's message whose temporary or message identifier
    // is `identifier` (and, when a non-empty `errorText` is given, its error texts), then shows
    // it in the conversation's preview. An identifier not in the open conversation changes
    // nothing at all. The phone's own copy of a text (its echo, found by the temporary
    // identifier) takes no status of this client's but the phone's answer that it took the text,
    // and that only while the copy says the text is still on its way.
    void updateOutgoingMessageStatus(const QString &identifier,
                                     conversations::MessageStatusType status,
                                     const std::optional<QString> &errorText = std::nullopt);
    // A conversation as the phone reports it (a refresh, an event) keeps the preview of its
    // latest message when the phone sends no text for it (fillReportedPreview): from the open
    // conversation's copy of that message, else from the entry shown so far.
    void keepKnownPreview(conversations::Conversation &reported) const;
    // The open conversation's entry, when the phone sent no text for its latest message, reads
    // that message's preview once the message is at hand.
    void fillOpenConversationPreview();
    // After the message `deletedID` was deleted: an entry that showed it as its latest shows the
    // open conversation's newest remaining message instead (preview, sender, status, time, place
    // in the list), or no latest message when none remains or its conversation is not open.
    void forgetDeletedLatest(const std::string &deletedID);

    // --- incoming messages (PMAppModelIncoming.cpp) ----------------------------------------

    // A message the phone reported (the `message` event): into the cache, into the open
    // conversation (read marker included) and into its conversation's entry, unread unless it
    // is the user's own, an old one or in the open conversation. A conversation the list does
    // not know yet brings a refresh of the list. Never throws.
    QCoro::Task<void> handleMessageEvent(conversations::Message message, bool isOld);
    // Refreshes the conversation list 0.6 s from now, replacing a refresh already waiting.
    void scheduleConversationsRefresh();

    // --- conversation list (PMAppModelConversations.cpp) ------------------------------------

    // Fetches the inbox (75 a page, at most 30 pages), publishes and caches it, resolves
    // contact names, and opens the current, remembered or newest conversation, loading its
    // messages when the selection changed or none are shown. A failure leaves the list as it
    // was and is logged; an expired session is invalidated. Never throws.
    QCoro::Task<void> refreshConversations();
    Q_INVOKABLE void requestRefreshConversations();
    // Opens a conversation, or none for an empty identifier: the typing notice for the one left
    // is withdrawn, the typing line cleared, the choice remembered, and the cached messages
    // shown (fetched when none are cached). Opening the open conversation does nothing. Never
    // throws.
    QCoro::Task<void> selectConversation(QString conversationID) override;
    Q_INVOKABLE void requestSelectConversation(const QString &conversationID);

    // --- messages of the open conversation (PMAppModelMessages.cpp) ------------------------

    // With `reset`: the open conversation's newest messages, from the cache first and from the
    // phone when the cache has none or `alwaysFetch` is set. Without: the page after
    // messagesCursor. Pages merge into what is shown. Never throws; failures show in
    // errorMessage.
    QCoro::Task<void> loadMessages(bool reset, bool alwaysFetch);
    // The next older page, once at a time; nothing when no older page is known.
    QCoro::Task<void> loadOlderMessages();
    Q_INVOKABLE void requestLoadOlderMessages();
    // The whole history of the open conversation, 200 a page, merged into what is shown (so
    // messages arriving meanwhile stay), with its progress in syncProgressText. Never throws.
    QCoro::Task<void> syncAllMessages();
    Q_INVOKABLE void requestSyncAllMessages();

    // --- read state (PMAppModelReadState.cpp) -----------------------------------------------

    // After the open conversation's messages were loaded or one arrived in it: marks its newest
    // message from the other side read on the phone 0.9 s later, once per message, when read
    // receipts are on and the application is active.
    void scheduleMarkRead();
    // Conversation to the message last marked read in it.
    const QHash<QString, QString> &lastMarkedReadByConversation() const
    {
        return m_lastMarkedReadByConversation;
    }

    // --- typing (PMAppModelTyping.cpp) -----------------------------------------------------

    // The composer's whole text after each change: tells the phone the user is typing in the
    // open conversation (again every 2 s while typing goes on) and withdraws it 2.2 s after the
    // last change or at once for an empty text. Never throws.
    QCoro::Task<void> updateOutgoingTyping(QString text);
    Q_INVOKABLE void requestUpdateOutgoingTyping(const QString &text);
    // Withdraws the typing notice for the conversation it was sent for. Never throws.
    QCoro::Task<void> stopOutgoingTyping();
    // The same, without waiting for the phone: the notice counts as withdrawn at once.
    void withdrawOutgoingTypingInBackground();
    // Forgets the typing notice without telling the phone (session invalidation, logout).
    void resetOutgoingTyping();
    bool isOutgoingTypingActive() const { return m_outgoingTyping.isActive; }
    // A typing report of the phone (the `typing` event): shows "<name> is typing..." for the
    // open conversation until a stopped report, or for 8 s after the last started one.
    void handleTypingEvent(const events::TypingData &report);

    // --- contact and display names (PMAppModelContactNames.cpp) ----------------------------

    // The contact name cached for a phone number. A miss answers nullopt at once and starts a
    // look-up in the address book (one per number at a time), whose name is announced with
    // contactNamesChanged.
    std::optional<QString> cachedContactName(const QString &number);
    // Stores a look-up's result under its key (nullopt: no name, not looked up again until the
    // next refresh) and shares the names with the notification extension.
    void setContactName(std::optional<QString> name, const QString &key);
    // Forgets the numbers that had no name and resolves every participant of the list in the
    // background. Returns at once.
    void refreshContactNameCache();
    ContactNameWorker &contactNameWorker() const { return *m_contactNames; }

    // The names every screen, the typing line and the notifications show (DisplayNames).
    std::optional<QString> participantDisplayName(const conversations::Participant &participant);
    QString conversationTitle(const conversations::Conversation &conversation);
    QString notificationTitle(const conversations::Message &message,
                              const conversations::Conversation *conversation) override;
    std::optional<QString>
    notificationConversationTitle(const conversations::Conversation *conversation) override;
    // The typist of a report in the conversation with this identifier.
    std::optional<QString> typingParticipantName(const QString &number,
                                                 const QString &conversationID);

    // --- connection -------------------------------------------------------------------------

    // "Connecting...", the client's connect, "Connected". Throws the connect's error unchanged.
    QCoro::Task<void> connect();
    // When the application comes to the front with a disconnected client whose last connect or
    // reconnect is done (none is under way), resume the session.
    QCoro::Task<void> handleScenePhase(ScenePhase phase);
    // Starts the reconnect loop (replacing a running one) with its status text, attempt-count
    // reset and base delay in seconds.
    void scheduleReconnect(const QString &statusText, bool resetAttempts, double baseDelay);
    // Tears the expired session down: tasks, client, credentials (and their copy for the
    // notification extension), cache, remembered selection and published state; the pairing
    // screen shows `reason`. Keeps the send queue. Never throws.
    QCoro::Task<void> invalidateSession(QString reason);

    // --- pairing (PMAppModelPairing.cpp) ------------------------------------------------------

    // QR pairing with a fresh client: returns once the pairing link is on screen (the phone's
    // scan then arrives as an event) or the flow has failed. Never throws.
    QCoro::Task<void> startPairing();
    Q_INVOKABLE void requestStartPairing();
    // Google-account pairing with a fresh client holding the sign-in's cookies (name to value):
    // returns after the phone confirmed the emoji or after a failure. Never throws.
    QCoro::Task<void> startGaiaPairing(QMap<QString, QString> cookies);
    Q_INVOKABLE void requestStartGaiaPairing(const QVariantMap &cookies);
    // Abandons a running pairing: its client is disconnected and dropped. Never throws.
    QCoro::Task<void> cancelPairing();
    Q_INVOKABLE void requestCancelPairing();

    // --- logout (PMAppModelLogout.cpp) --------------------------------------------------------

    // Unpairs this computer from the phone and removes the session: client, credentials, cache,
    // send queue and session state; ends on the pairing screen. Never throws.
    QCoro::Task<void> logout();
    Q_INVOKABLE void requestLogout();

    // --- push (PMAppModelPush.cpp) -------------------------------------------------------------

    // The one way to change the push configuration: `edit` on a copy, normalised, the last
    // registration forgotten when the copy is incomplete; a copy equal to the current one
    // changes nothing. Otherwise it is published and saved, push registration is scheduled
    // ("config_changed") and background sync rescheduled.
    void changePushConfiguration(const std::function<void(PMPushConfiguration &)> &edit);
    // The settings' switches and interval, each through changePushConfiguration.
    Q_INVOKABLE void setWebPushEnabled(bool enabled);
    Q_INVOKABLE void setBackgroundSyncEnabled(bool enabled);
    Q_INVOKABLE void setBackgroundSyncIntervalMinutes(qint64 minutes);

    // Registers the Web Push subscription with the service after the trigger's delay. A newer
    // request replaces a waiting one; a request while a scheduled registration runs is kept and
    // runs (after its delay) once that registration has ended.
    // Callers: start-up connect, pairing success, token refresh, configuration change.
    void schedulePushRegistration(const PushRegistrationTrigger &trigger);
    void schedulePushRegistration(const QString &reason, double delaySeconds);
    // Registers now, unless there is no client, Web Push is off or incomplete, or this very
    // subscription is registered already. Never throws; an expired session is invalidated. A
    // successful reconnect awaits it directly with PushRegistrationTrigger::reconnectReason().
    QCoro::Task<void> registerPush(QString reason);
    // Publishes the status line and keeps it for the next launch.
    void setPushRegistrationStatus(const QString &text);
    // A new session has never been told the subscription: the last registration (another
    // session's) no longer counts, so the next trigger registers. Published and saved.
    void forgetPushRegistration();
    bool isPushRegistrationInProgress() const { return m_isPushRegistrationInProgress; }
    // True only while pushes actually reach this installation: the desktop has a push service
    // and the current subscription is the one registered with the service. Local notifications
    // for incoming messages are left to the pushes only then.
    bool webPushDeliversNotifications() const;
    // Whether pushes can reach this installation at all (the desktop has a push service the
    // build can use), for the screens that tell the user what to expect.
    Q_INVOKABLE bool isPushAvailable() const;
    // What a push registration reports through (it never sees the model): the configuration, its
    // change sequence and the status line, each doing nothing once the model is gone.
    PushConfigurationLink pushConfigurationLink();

    // --- background sync (PMAppModelBackground.cpp) ------------------------------------------

    // Replaces the background-sync scheduler; a scheduler runs only for a started model with a
    // logged-in client when background sync is switched on. Its first run comes one interval
    // later.
    void scheduleBackgroundSync();
    // One short fetch through the client, with one retry after an unclean exit. Never throws;
    // returns at once while another run is in progress. A cancelled `token` cuts the fetch and
    // the retry's wait short; the run still ends with a published outcome.
    QCoro::Task<void> runBackgroundSync(QString reason, CancellationToken token = {});
    // Publishes the status line and keeps it for the next launch.
    void setBackgroundSyncStatus(const QString &text);

    // --- screens ----------------------------------------------------------------------------
    Q_INVOKABLE void clearErrorMessage() { setErrorMessage(std::nullopt); }

    // --- conversation screens (PMAppModelScreens.cpp) ---------------------------------------
    // The preferences the screens bind (link and image previews, ...).
    Preferences *preferences() const;
    // The address book, for the new-conversation composer's suggestions.
    ContactsProvider *contactsProvider() const;
    // A failure the screens report themselves (voice recording, file import).
    Q_INVOKABLE void showErrorMessage(const QString &text);

    // Writes pending cache saves at once and waits for the send queue's file; for the end of
    // the process. Replies typed into notifications that are still under way, or that reached
    // the process before it gave up its bus name, are settled first (PMAppModelEnding.cpp).
    void flushBeforeExit();

    // --- the end of the process (PMAppModelEnding.cpp) --------------------------------------
    // The application ends (its event loop stops soon): a quick reply that comes from now on, or
    // is about to go out, is kept in the send queue for the next start instead of sent, and no
    // text of the send queue goes out any more. flushBeforeExit() begins the end too.
    void beginEnding();
    void keepQuickReply(QString text, QString conversationID) override;

    // --- notifications and link previews (PMAppModelNotifications.cpp,
    //     PMAppModelLinkPreviews.cpp) ------------------------------------------------------------

    // Raises a desktop notification for a message that just arrived when every rule lets it
    // through. The event dispatch awaits it for each message that is not an update of an old
    // one. Never throws.
    QCoro::Task<void> notifyIncomingMessage(conversations::Message message);
    // A push reached the running application: the list is refreshed, and the notification the
    // extension showed for a wake-up push goes 5 s later. Never throws.
    QCoro::Task<void> refreshConversationsAndNotify();
    // The model's side of the notification center; the start-up task links it to the model.
    PMNotificationDelegate *notificationDelegate() const { return m_notificationDelegate.get(); }
    PMLocalNotifications &localNotifications() const { return *m_localNotifications; }

    // The preview of a web address: memory, a load in flight, the cache, then the network.
    QCoro::Task<std::optional<LinkMetadata>> linkMetadata(QUrl url);
    // For the conversation view: loads the preview and answers the card that asked, and only
    // it, by calling its linkMetadataReady(url, metadata) or, when there is none (none found, an
    // address that is not a web page, a failed load), its linkMetadataUnavailable(url); `url`
    // comes back exactly as asked. The metadata holds "url", "originalURL", "title", "host",
    // and "iconSource" / "imageSource" (image://palomet-linkpreview/ addresses, read with
    // LinkPreviewPictures) when the page has them. The answer always comes after the call has
    // returned, and never to a card that is gone. Returns the request's number, with which a
    // row that leaves the screen withdraws it: it is then never answered, and the fetch is
    // dropped when it has not begun and no one else waits for it.
    Q_INVOKABLE int requestLinkMetadata(const QString &url, QObject *card);
    Q_INVOKABLE void withdrawLinkMetadataRequest(int request);
    // The preview of `url` as the view reads it when the model holds it in memory, else empty;
    // never loads anything.
    Q_INVOKABLE QVariantMap knownLinkMetadata(const QString &url) const;
    // Whether the model holds the preview of `url` in memory, with no hold on its pictures.
    Q_INVOKABLE bool hasKnownLinkMetadata(const QString &url) const;
    // Each preview the view is given (an answer, knownLinkMetadata) holds its pictures for the
    // card until the card hands it back here, when it shows something else or goes.
    Q_INVOKABLE void letGoOfLinkMetadata(const QVariantMap &metadata);
    // Loads the previews of the newest of `messages` (oldest first) ahead of the view.
    void prefetchLinkPreviews(const MessageList &messages);
    // The same for the open conversation's newest messages.
    void prefetchLinkPreviewsOfOpenMessages();
    PMLinkPreviews &linkPreviews() const { return *m_linkPreviews; }

    // What notifications read of the model.
    bool isWebPushDeliveryActive() const override;
    const conversations::Conversation *findConversation(const QString &id) const override;

    // --- sending (PMAppModelSending.cpp, PMAppModelSendQueue.cpp) ---------------------------

    // The conversation to send in, with the user's own participant: from the list, else fetched
    // through `client` (and merged into the list and the cache). Throws the fetch's error
    // unchanged (CancelledError once `cancel` is), or PMAppError::missingOutgoingParticipant.
    QCoro::Task<conversations::Conversation>
    resolveConversation(QString conversationID, std::shared_ptr<PMClientProtocol> client,
                        CancellationToken cancel = {});

    // How long a send, a reaction or a deletion waits for the phone's word, reconnects or not
    // (a send: the look-up of its conversation and the phone's answer together). The answers
    // come on the long poll; when the poll they were due on ended (a reconnect's new one never
    // carries them), or the phone is gone, nothing else would ever end the wait. No failure is
    // told for an action of the phone's before it has passed.
    static constexpr std::chrono::seconds sendAnswerBound{60};
    // How long a reaction or a deletion told as failed at the bound still listens for the phone's
    // late answer, which takes the failure back; after a reconnect it can no longer come.
    static constexpr std::chrono::minutes lateWordBound{10};

    // Sends a typed text into the conversation (the open one when none or an empty identifier
    // is given): shown at once as the user's message when that conversation is open (before its
    // conversation is looked up), settled by the phone's answer or its copy; without a network
    // it waits in the send queue (no error for the user), and so does a text sent while an
    // earlier one of its conversation waits, so that the phone gets them in order. A text the
    // phone says nothing of within sendAnswerBound waits for the phone's word, posted nowhere:
    // its copy settles it, and it goes once more only when the phone lists the conversation
    // without it. Never throws.
    QCoro::Task<void> sendText(QString text, std::optional<QString> conversationID = std::nullopt);
    // The composer's send: the text and the conversation its draft belongs to (empty: the open
    // one).
    Q_INVOKABLE void requestSendText(const QString &text, const QString &conversationID = {});
    // Sends the text of the open conversation's failed message `messageID` again, as a new send
    // at the end of the conversation that takes the failed one's place once its conversation is
    // looked up (until then the failed one stays, and a second press does nothing). Only a text
    // of the user's that the phone never confirmed (OutgoingMessageBuilder::canSendAgain) is
    // sent again; anything else, or no client, changes nothing. Never throws.
    QCoro::Task<void> sendAgain(QString messageID);
    Q_INVOKABLE void requestSendAgain(const QString &messageID);
    // Sends a file (a picture, a recording, any document) into the conversation (the open one
    // when none is given), with an optional caption: read off the event loop, uploaded, then
    // shown and sent. Never throws.
    QCoro::Task<void> sendFile(QUrl url, std::optional<QString> caption = std::nullopt,
                               std::optional<QString> conversationID = std::nullopt);
    // `fileUrl` is a file: URL or a local path.
    Q_INVOKABLE void requestSendFile(const QString &fileUrl, const QString &conversationID = {});
    // Sends a copy that was made only for this send (a photo picked from the grid) like any
    // file and deletes it once the send has ended, sent or not, with the folder made for it
    // when that is left empty: the original stays where it is.
    QCoro::Task<void> sendFileCopy(QString path, QString conversationID);
    Q_INVOKABLE void requestSendFileCopy(const QString &path, const QString &conversationID);
    // Sends a finished voice recording like any file. Once the phone has it the file is
    // deleted; a send that fails moves it into the storage directory with a record of its
    // conversation and keeps it among unsentVoiceRecordings, for the composer to offer again,
    // also after a restart. Never throws.
    QCoro::Task<void> sendVoiceRecording(QString path, QString conversationID);
    Q_INVOKABLE void requestSendVoiceRecording(const QString &path, const QString &conversationID);
    // Keeps a finished recording that the user did not send (the window was hidden while it
    // ran) as a voice message not sent yet: offered with Send Again and Delete, also after a
    // restart. Never throws.
    QCoro::Task<void> keepVoiceRecording(QString path, QString conversationID);
    Q_INVOKABLE void requestKeepVoiceRecording(const QString &path, const QString &conversationID);
    // Voice recordings whose send failed, by conversation, oldest first (a recording being sent
    // again is not among them until it fails again; its file and record stay until it is sent).
    const QHash<QString, QStringList> &unsentVoiceRecordingsByConversation() const
    {
        return m_unsentVoiceRecordings;
    }
    QVariantMap unsentVoiceRecordings() const;
    // Sends the conversation's unsent recordings again, or deletes them (files and records).
    Q_INVOKABLE void requestResendVoiceRecordings(const QString &conversationID);
    Q_INVOKABLE void requestDiscardVoiceRecordings(const QString &conversationID);

    // The quick reply of a notification: sends `text` into the conversation, open or not. A
    // reply is never lost silently: without a network it joins the send queue, and any other
    // failure raises a notice that it was not sent. Never throws.
    QCoro::Task<void> sendMessage(QString text, QString conversationID) override;

    // Writes the send queue to "pending_messages.json" (in the background, in order).
    void savePendingMessages();
    // One pass over the send queue, oldest first: each text the phone accepts or refuses for
    // good leaves the queue; the pass stops at the first sign that the network is still missing
    // or that the phone answers nothing. A text that waits for the phone's word is looked for in
    // its conversation's newest messages on the phone first: found, it went; missing, it goes
    // once more; a later text of its conversation never goes ahead of it.
    // Runs after the start-up connect and after each successful reconnect (which awaits it),
    // after a send that succeeds, and every pendingMessagesWatchInterval while texts wait and
    // the session is connected. A call while a pass runs does not start a second one (that
    // would send the same text twice): the running pass goes round once more when it ends.
    // The reconnect's pass sends every text; the others only those that wait for the network
    // (queued offline, or not tried in this run): a text the phone answered with a refusal goes
    // again after the next reconnect, not at every interval. Once the application is ending,
    // no pass starts and a running one sends nothing more. Never throws.
    enum class RetryScope { everything, waitingForNetwork };
    QCoro::Task<void> retryPendingMessages(RetryScope scope = RetryScope::everything);
    static constexpr std::chrono::seconds pendingMessagesWatchInterval{30};
    // Empties the send queue and removes its file, after any write still under way: texts
    // queued for one session never go out through another (logout). Throws PrivateFileError
    // when the file cannot be removed.
    QCoro::Task<void> clearPendingMessages();
    PendingMessagesFile &pendingMessagesFile() const { return *m_pendingMessagesFile; }
    bool isRetryingPendingMessages() const { return m_retryPassRunning; }

    // --- actions (PMAppModelActions.cpp) ------------------------------------------------------

    // Asks the phone to delete a message; once it has, every copy leaves the open conversation
    // and the cache, and the list is refreshed a moment later. When the phone says that it did
    // not, or says nothing within sendAnswerBound, what it lists of the conversation decides: a
    // message it no longer holds goes as after a deletion; one it holds stays, and the failure
    // is told (taken back should its late answer say that it deleted it). Never throws.
    QCoro::Task<void> deleteMessage(QString messageID);
    Q_INVOKABLE void requestDeleteMessage(const QString &messageID);
    // Adds an emoji reaction to a message. Settled by the phone's answer or by its update of the
    // message showing the reaction; a failure is told only once sendAnswerBound has passed
    // without either (or at once when nothing reached the phone), and taken back should either
    // come later. Never throws.
    QCoro::Task<void> sendReaction(QString messageID, QString emoji);
    Q_INVOKABLE void requestSendReaction(const QString &messageID, const QString &emoji);
    // Archives (or with `archived` off, unarchives) a conversation, then refreshes the list.
    // Never throws.
    QCoro::Task<void> setConversationArchived(QString conversationID, bool archived);
    Q_INVOKABLE void requestSetConversationArchived(const QString &conversationID, bool archived);

    // --- new conversation (PMAppModelNewConversation.cpp) ------------------------------------

    // Asks the phone for the one-to-one conversation with the recipient's number (found or made),
    // refreshes the list, opens the conversation with its messages and sends the first message
    // there when one is given. Never throws.
    // Returns whether the conversation was opened.
    QCoro::Task<bool> startConversation(QString recipient, std::optional<QString> firstMessage);
    // Announces the outcome with startConversationFinished.
    Q_INVOKABLE void requestStartConversation(const QString &recipient,
                                              const QString &firstMessage);

    // --- attachments (PMAppModelAttachments.cpp) --------------------------------------------

    // The local file of an attachment: the cached one, else downloaded (thumbnail or full file
    // first, as asked) and cached, else made from the bytes the message carries. Only a
    // download needs a client. Throws the last download's error, PMAppError::notConnected or
    // PMAppError::attachmentNotDownloadable.
    QCoro::Task<QString> attachmentFilePath(conversations::MediaContent media,
                                            bool preferThumbnail);
    // Gets the full file and opens it (a launchable file is shown in the file manager instead);
    // failures show as errorMessage. Never throws.
    QCoro::Task<void> openAttachment(conversations::MediaContent media);
    // The attachment of a message of the open conversation (by messageID or tmpID) that the
    // conversation view names `itemID`: "part:<actionMessageID>", "media:<mediaID>",
    // "thumb:<thumbnailMediaID>" or "idx:<position in messageInfo>"; an empty `itemID` names the
    // first attachment. nullptr when there is no such message or attachment.
    const conversations::MediaContent *findAttachment(const QString &messageID,
                                                      const QString &itemID) const;
    // For the conversation view: opens that attachment (failures show as errorMessage).
    Q_INVOKABLE void requestOpenAttachment(const QString &messageID, const QString &itemID = {});
    // For the conversation view's inline pictures: the attachment's full file, announced with
    // attachmentFileReady (its path, or the empty path and the error's text).
    Q_INVOKABLE void requestAttachmentFile(const QString &messageID, const QString &itemID);

Q_SIGNALS:
    void screenChanged();
    void connectionStatusTextChanged();
    void errorMessageChanged();
    void pairingQRCodeURLChanged();
    void pairingStatusTextChanged();
    void gaiaPairingEmojiChanged();
    void isGaiaPairingChanged();
    void selectedConversationIDChanged();
    void typingIndicatorTextChanged();
    void isSyncingAllMessagesChanged();
    void syncProgressTextChanged();
    void phoneSettingsChanged();
    void pushConfigurationChanged();
    void pushRegistrationStatusTextChanged();
    void backgroundSyncStatusTextChanged();
    void backgroundSyncLastRunAtChanged();
    void isBackgroundSyncRunningChanged();
    void hasOlderMessagesChanged();
    void isLoadingOlderMessagesChanged();
    // A contact name became known: names shown anywhere may read differently now.
    void contactNamesChanged();
    // After the dispatch of each protocol event: its GMEvent::Kind and its client's generation.
    void eventDispatched(int kind, quint64 clientGeneration);
    // A step the session lifecycle asked of another feature ("refreshConversations",
    // "schedulePushRegistration startup 0.2", ...), in order; for tests and diagnostics.
    void sessionFollowUp(const QString &step);
    // The answer to requestAttachmentFile: the local file's path, or the empty path and why.
    void attachmentFileReady(const QString &messageID, const QString &itemID,
                             const QString &filePath, const QString &errorText);
    // The end of requestStartConversation: whether the new conversation is open.
    void startConversationFinished(bool started);
    void unsentVoiceRecordingsChanged();
    // The session ended without the user's asking (expired, signed out on the phone, replaced):
    // the pairing screen shows `reason`.
    void sessionInvalidated(const QString &reason);

protected:
    // --- setters of the published state (each signals only a real change) ------------------
    void setConnectionStatusText(const QString &text);
    void setErrorMessage(std::optional<QString> message);
    void setPairingQRCodeURL(std::optional<QString> url);
    void setPairingStatusText(const QString &text);
    void setGaiaPairingEmoji(std::optional<QString> emoji);
    void setIsGaiaPairing(bool value);
    void setConversations(ConversationList conversations);
    void setSelectedConversationID(std::optional<QString> conversationID);
    void setMessages(MessageList messages);
    void setTypingIndicatorText(std::optional<QString> text);
    void setIsSyncingAllMessages(bool value);
    void setSyncProgressText(const QString &text);
    void setPhoneSettings(std::optional<settings::Settings> settings);
    void setPushRegistrationStatusText(const QString &text);
    void setBackgroundSyncStatusText(const QString &text);
    void setBackgroundSyncLastRunAt(std::optional<QDateTime> when);
    void setIsBackgroundSyncRunning(bool value);
    void setHasOlderMessages(bool value);
    void setIsLoadingOlderMessages(bool value);

    // Holds `client` as the model's client; it is the one whose events count from now on.
    void setClient(std::shared_ptr<PMClientProtocol> client, std::uint64_t generation);
    // A generation for the next client and the event handler its events go through.
    std::pair<std::uint64_t, std::shared_ptr<GMEventHandler>> nextClientSource();

private:
    // sendFile, telling whether the file went (and, through `tmpID`, the send's temporary
    // identifier once it has one).
    QCoro::Task<bool> sendFileAndReport(QUrl url, std::optional<QString> caption,
                                        std::optional<QString> conversationID,
                                        std::shared_ptr<QString> tmpID = nullptr);
    void offerUnsentVoiceRecording(const QString &conversationID, const QString &path);
    // Moves a recording into the kept folder and offers it, unless a logout came after
    // `logouts` was counted.
    // Returns where it is kept (empty when it was dropped).
    QCoro::Task<QString> keepVoiceRecordingFor(QString path, QString conversationID,
                                               std::uint64_t logouts);
    // A voice recording whose time is over, with its record when it was kept.
    void dropVoiceRecording(const QString &path);
    // A voice recording of the recorder's folder being sent. The folder goes with the desktop
    // session, and a send under way as Palomet ends may never finish: it is then kept as one
    // whose send failed, and dropped again should the send still go through.
    struct VoiceSendUnderWay
    {
        QString conversationID;
        bool keeping = false;
        bool finished = false;
        bool sent = false;
        QString kept;
    };
    void keepVoiceSendsUnderWay();
    QCoro::Task<void> keepVoiceSendAtTheEnd(QString path, std::shared_ptr<VoiceSendUnderWay> send);
    void withdrawUnsentVoiceRecording(const QString &conversationID, const QString &path);
    // A voice message kept as not sent whose send's phone copy came: it went.
    void withdrawKeptVoice(const QString &conversationID, const QString &path);
    // Start-up: the recordings kept by earlier runs are offered again.
    QCoro::Task<void> restoreUnsentVoiceRecordings();
    // Logout: the recordings of the session that ends go with it (the kept folder is emptied
    // by logout itself, after the writes asked for before).
    void deleteUnsentVoiceRecordings();
    // Start-up (PMAppModelStartup.cpp).
    QCoro::Task<void> restoreCachedState();
    QCoro::Task<void> bootstrapStoredSession();
    // Writes the notification extension's copy of the credentials again when it is missing,
    // unreadable or not the same as the loaded session's own file, unless `client` is no longer
    // the model's by then.
    static QCoro::Task<void> restoreAppGroupCopy(QPointer<PMAppModel> model,
                                                 std::shared_ptr<PMClientProtocol> client);
    void loadPendingMessages();
    // Reads "pending_messages.json" into the queue, the first time only.
    void readPendingMessagesOnce();
    // Sending (PMAppModelSending.cpp, PMAppModelSendQueue.cpp).
    // resolveConversation and client->sendMessage within `deadline`: its passing throws
    // PMAppError::unansweredBeforeSending or PMAppError::sendUnanswered.
    QCoro::Task<conversations::Conversation>
    resolveWithinDeadline(QString conversationID, std::shared_ptr<PMClientProtocol> client,
                          SendDeadline deadline);
    // stopOutgoingTyping within `deadline`: its passing throws
    // PMAppError::unansweredBeforeSending (the withdrawal itself goes on).
    QCoro::Task<void> stopOutgoingTypingWithin(SendDeadline deadline);
    // Hands the send of `tmpID` over and posts it within `deadline`; the phone's SUCCESS settles
    // it as sent. False only when the model went meanwhile. Throws `refused(status)` for another
    // answer, PMAppError::sendUnanswered when the deadline passes, or the post's failure.
    QCoro::Task<bool> postSend(std::shared_ptr<PMClientProtocol> client, QString tmpID,
                               client::SendMessageRequest request, SendDeadline deadline,
                               PMAppError (*refused)(int));
    // sendText's work; `replacedID` names the failed copy that Send Again replaces.
    QCoro::Task<void> sendTextInto(QString text, QString conversationID,
                                   std::optional<QString> replacedID);
    // Takes a failed copy out of its conversation: the open one's list, else the cache.
    QCoro::Task<void> removeFailedCopy(QString conversationID, QString messageID);
    // The same for Send Again's new send `tmpID`, whose record no longer replaces it, and what
    // the failed copy's failure told is taken back.
    QCoro::Task<void> replaceFailedCopy(QString tmpID, QString conversationID, QString failedID);
    // A new send of this run: its record, under a fresh temporary identifier.
    QString beginSend(Outbox::Kind kind, const QString &conversationID, const QString &text,
                      std::int64_t timestamp);
    // The user's texts (and files) that an earlier run left "Sending...": nothing will ever
    // settle them, so they say "Not sent", offered for sending again, and are never sent again
    // on their own (the phone may have sent them). Except the send queue's: a text in the queue
    // says that it waits, and one the queue has sent in this run that it was sent. Returns
    // whether any changed.
    bool settleSendsOfEarlierRuns(MessageList &messages, const QString &conversationID) const;
    // A text that failed: its message in the open conversation, or in the cache when another
    // conversation is open, shows the failure.
    QCoro::Task<void> showSendFailure(const QueuedMessage &send, const QString &description);
    QCoro::Task<void> runRetryPass(RetryScope scope);
    // Posts one text of the queue; whether the pass goes on with the next one.
    // `again`: the phone has shown that it lacks the text, which goes a second (and last) time.
    QCoro::Task<bool> postQueuedText(Outbox::Record entry, std::shared_ptr<PMClientProtocol> client,
                                     bool again = false);
    // A pass now when texts wait (a send has just got through, a text waits its turn); a pass
    // under way goes round once more instead.
    void retryPendingMessagesSoon();
    // Keeps a pass coming every pendingMessagesWatchInterval while texts wait (a long poll that
    // stays up brings no reconnect, and so no pass of its own).
    void watchPendingMessages();
    static QCoro::Task<void> runPendingMessagesWatch(QPointer<PMAppModel> model,
                                                     CancellationToken token);
    // Whether a text can go out now: a session that is connected, with no reconnect under way
    // (whose success runs a pass of its own).
    bool isConnectedForPendingMessages() const;
    // A text that waits (for the network, a reconnect, the phone's word) or that a pass posts.
    bool isQueued(const QString &tmpID) const;
    // A text waits its turn: for the network, or behind a text of its conversation that waits.
    // Shown as waiting; a pass sends it.
    void waitInQueue(const QString &tmpID);
    // Tells the user that a quick reply did not go out.
    void notifyQuickReplyNotSent(const QString &conversationID, const QString &reason);
    // Whether nothing that is on its way to the phone waits for its answer any more: texts and
    // quick replies under way.
    bool sendsSettled() const;
    void settleSendsBeforeExit();
    // The texts an earlier run posted from the queue without hearing back say "Not sent", never
    // sent again on their own: in the cache of their conversations at start, in the open one's
    // list as it is shown. A reply typed into a notification says so in a notification too, once,
    // unless the phone's copy of it is known. Each leaves the queue's file once its conversation's
    // cache shows it.
    static QString unconfirmedSendText();
    QCoro::Task<void> settlePostsOfEarlierRuns();
    void showPostsOfEarlierRuns(const QString &conversationID);
    QCoro::Task<void> forgetPostsOfEarlierRuns(QStringList tmpIDs);
    // The message that stands for a queued text in its conversation.
    conversations::Message queuedMessageRecord(const QueuedMessage &entry,
                                               conversations::MessageStatusType status,
                                               const QString &errorText = {}) const;
    static QueuedMessage queuedOf(const Outbox::Record &record);
    // Adds the queued texts of the open conversation that its list lacks (a quick reply queued
    // while the conversation was neither open nor cached), and shows those an earlier run posted
    // without hearing back as not sent.
    void showQueuedMessages(const QString &conversationID);

    // The end of a send (PMAppModelSendEnds.cpp). What becomes of a message is decided by
    // SendOutcome's one rule and kept in its record; these tell the rule what is known and carry
    // out the parts every kind of send shares.
    //
    // Whether the phone's own copy of the message sent under `tmpID` is known: seen in this
    // run's events (also where only the conversation list showed it), in the open conversation's
    // list, or in its conversation's cache.
    QCoro::Task<bool> phonesCopyKnown(QString conversationID, QString tmpID);
    // SendOutcome's verdict for the send of `tmpID` that ended with `failure` (none: the phone
    // took it); `posted` tells whether its post was handed to the client. The caller checks that
    // the model is still there.
    QCoro::Task<SendOutcome::Verdict> judgeSendEnd(SendOutcome::Kind kind, QString conversationID,
                                                   QString tmpID, std::exception_ptr failure,
                                                   bool posted);
    // Moves the record of `tmpID` on by the verdict, saving the queue when it changed.
    void settleSend(const QString &tmpID, SendOutcome::Verdict verdict);
    bool phonesCopySeen(const QString &conversationID, const QString &tmpID) const;
    // A send's phone copy arrived (an incoming message under the phone's identifier that carries
    // a temporary identifier of this client's): the send went, however it ended or ends. It
    // leaves the send queue and the earlier run's posts, and what told the user that it failed
    // or waits is taken back.
    void settleByPhonesCopy(const conversations::Message &message);
    // Asks the phone whether it holds the copy of a text that waits for its word (its
    // conversation's newest messages); a copy found is taken in as the phone's message.
    QCoro::Task<SendOutcome::PhoneCheck> askPhoneForCopy(std::shared_ptr<PMClientProtocol> client,
                                                         Outbox::Record entry);
    // What the phone lists of a conversation, from its newest message back to `notBefore`
    // (microseconds since 1970): the first message that `matches`, within sendAnswerBound.
    struct PhoneListing
    {
        enum class Outcome {
            complete,     // the list reached back to `notBefore`, or its end
            noAnswer,     // the phone, or the network, said nothing within the bound
            inconclusive, // an error, or more newer messages than are read: nothing is known
        } outcome = Outcome::noAnswer;
        std::optional<conversations::Message> match;
        bool complete() const { return outcome == Outcome::complete; }
    };
    QCoro::Task<PhoneListing>
    listOnThePhone(std::shared_ptr<PMClientProtocol> client, QString conversationID,
                   std::int64_t notBefore,
                   std::function<bool(const conversations::Message &)> matches);
    // The window's error text for a failure of a send or an action, so that the phone's word can
    // take back exactly that one (and show again a failure told before it that still stands).
    void tellFailure(const QString &id, const QString &errorText);
    void takeBackFailure(const QString &id);
    // Publishes the error text without taking it from the failures told.
    void publishErrorMessage(std::optional<QString> message);
    // Tells the cache that the conversation list changed; it copies the list once per burst.
    void saveConversationList();
    // Hands the open conversation's messages to the cache, when `conversationID` is still the
    // open one.
    void cacheOpenConversation(const QString &conversationID);
    // Now in whole microseconds since 1970: the time of a send.
    std::int64_t sendTimestamp() const;
    // Actions (PMAppModelActions.cpp): an expired session ends it, anything else is shown.
    // `actionID` names the action's record, whose failure the phone's word can take back (empty:
    // none). Whether the failure was told (false: the session ended instead).
    QCoro::Task<bool> reportActionFailure(std::shared_ptr<PMClientProtocol> client,
                                          std::exception_ptr failure, const char *expiry,
                                          const char *errorPrefix, const char *logPrefix,
                                          QString identifier, QString actionID = {});
    // The user's participant identifiers in a conversation (its outgoing one and those the list
    // marks as the user's).
    QStringList ownParticipantIDs(const QString &conversationID) const;
    // A message the phone updated: the reactions waiting for it that it now shows are done.
    void settleReactionsShownBy(const conversations::Message &message);
    class ActionRecord;
    // After the phone deleted a message: every copy leaves the open conversation and the caches
    // of `cachedUnder`, and the list is refreshed a moment later.
    QCoro::Task<void> forgetDeletedMessage(QString messageID, QSet<QString> cachedUnder);
    void loadContactNameCache();
    // Events (PMAppModelEvents.cpp).
    void openEventPipe();
    // Conversations and messages (PMAppModelConversations.cpp, PMAppModelMessages.cpp).
    void rememberSelection();
    bool isOpenConversation(const QString &conversationID) const;
    // Ends what runs for the open conversation before another one opens.
    void leaveOpenConversation();
    void mergeIntoOpenMessages(MessageList incoming);
    void saveOpenMessages(const QString &conversationID);
    // Saves the open conversation's messages in a later turn, once for a burst of arrivals.
    void saveOpenMessagesSoon(const QString &conversationID);
    void postOpenMessagesSave();
    // The save of a later turn copies the rows into the cache entry a slice per turn.
    void startOpenMessagesCopy(const QString &conversationID);
    void continueOpenMessagesCopy();
    // Saves at once what is due or being copied (the conversation is left, the program ends).
    void saveDueOpenMessagesNow();
    // Read state and typing (PMAppModelReadState.cpp, PMAppModelTyping.cpp).
    static QCoro::Task<void> markConversationRead(QPointer<PMAppModel> model,
                                                  QString conversationID,
                                                  std::shared_ptr<PMClientProtocol> client,
                                                  CancellationToken token);
    static QCoro::Task<void> runOutgoingTypingStop(QPointer<PMAppModel> model,
                                                   std::uint64_t generation,
                                                   CancellationToken token);
    // Clears the outgoing notice and tells the phone it stopped (unless switched off).
    QCoro::Task<void> withdrawOutgoingTyping(std::shared_ptr<PMClientProtocol> client);
    static QCoro::Task<void> clearRemoteTyping(QPointer<PMAppModel> model, CancellationToken token);
    static QCoro::Task<void> runDelayedRefresh(QPointer<PMAppModel> model, CancellationToken token);
    // Contact names (PMAppModelContactNames.cpp).
    void setUpContactNames();
    bool contactsAuthorized() const;
    static QCoro::Task<void> resolveAllContactNames(QPointer<PMAppModel> model,
                                                    ConversationList snapshot);
    void writeSharedContactNames();
    void announceContactNames();
    DisplayNames displayNames();
    // Push and background sync (PMAppModelPush.cpp, PMAppModelBackground.cpp).
    static QCoro::Task<void> runScheduledPushRegistration(QPointer<PMAppModel> model,
                                                          QString reason, double delaySeconds,
                                                          CancellationToken token);
    static QCoro::Task<void> backgroundSyncLoop(QPointer<PMAppModel> model,
                                                CancellationToken token);
    bool hasLoggedInSession() const;
    // Events (PMAppModelEvents.cpp, PMAppModelEventFlows.cpp).
    QCoro::Task<void> dispatchEvent(GMEvent event);
    QCoro::Task<void> completePairing(QString phoneID, std::uint64_t generation);
    QCoro::Task<void> persistRefreshedCredentials();
    QCoro::Task<void> upsertConversation(conversations::Conversation conversation);
    // Pairing (PMAppModelPairing.cpp): a fresh client becomes the model's; the one it replaces
    // is disconnected.
    std::shared_ptr<PMClientProtocol> makePairingClient();
    void showGaiaPairingFailure(std::exception_ptr error);
    // Removes the credentials that a pairing's completion wrote before its session became
    // usable (here and the extension's copy): an abandoned pairing must not open at the next
    // launch.
    void removeUnfinishedPairingCredentials();
    // Logout and invalidation (PMAppModelLogout.cpp): removes the notification extension's copy
    // of the credentials; throws what the removal throws.
    void removeAuthDataFromAppGroup();
    // Follow-ups in other features (PMAppModelFollowUps.cpp).
    QCoro::Task<void> followUpRefreshConversations();
    void followUpRefreshContactNames();
    void followUpSchedulePushRegistration(const PushRegistrationTrigger &trigger);
    // The registration of a successful reconnect, at once.
    QCoro::Task<void> followUpRegisterPush();
    QCoro::Task<void> followUpRetryPendingMessages(RetryScope scope = RetryScope::everything);
    // The outgoing typing state (invalidation, logout); the notified messages and the link
    // previews with their loads (logout).
    void followUpEndOutgoingTyping();
    void followUpForgetNotifiedMessagesAndPreviews();
    // Notifications and link previews (PMAppModelNotifications.cpp).
    void setUpNotificationsAndPreviews();
    // Connection (PMAppModelConnection.cpp).
    QCoro::Task<void> handleStartupConnectFailure(std::exception_ptr error);
    // After a call of `client` failed: whether the operation ends here. It does when `client` is
    // no longer the model's (a logout, an invalidation or a new pairing ended its session, so
    // its failure, an expiry included, says nothing about the session shown now), and when the
    // failure means that the session expired, which is then invalidated with `expiredReason`.
    // Every operation that awaits the client decides through this.
    QCoro::Task<bool> failureEndsOperation(std::shared_ptr<PMClientProtocol> client,
                                           std::exception_ptr failure, QString expiredReason);
    static QCoro::Task<void> runReconnectLoop(QPointer<PMAppModel> model, QString statusText,
                                              bool resetAttempts, double baseDelay,
                                              CancellationToken token);

    PMAppEnvironment m_environment;
    AuthDataStore m_store;
    std::shared_ptr<PMEventStreamHandler> m_eventHandler;
    std::shared_ptr<PMCacheStore> m_cache;

    Screen m_screen = Screen::Loading;
    QString m_connectionStatusText;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_pairingQRCodeURL;
    QString m_pairingStatusText;
    std::optional<QString> m_gaiaPairingEmoji;
    bool m_isGaiaPairing = false;
    ConversationListModel *m_conversations;
    std::optional<QString> m_selectedConversationID;
    MessageListModel *m_messages;
    std::optional<QString> m_typingIndicatorText;
    bool m_isSyncingAllMessages = false;
    QString m_syncProgressText;
    std::optional<settings::Settings> m_phoneSettings;
    PMPushConfiguration m_pushConfiguration;
    QString m_pushRegistrationStatusText;
    QString m_backgroundSyncStatusText;
    std::optional<QDateTime> m_backgroundSyncLastRunAt;
    bool m_isBackgroundSyncRunning = false;
    bool m_hasOlderMessages = false;
    bool m_isLoadingOlderMessages = false;

    // Conversations, messages, read state, typing and names.
    // Bumped when another conversation opens: a sync or older page of the one before ends.
    std::uint64_t m_openConversationGeneration = 0;
    // The conversation whose messages a later turn saves (saveOpenMessagesSoon).
    std::optional<QString> m_openMessagesSaveDue;
    Clock::TimePoint m_openMessagesDueSince{};
    static constexpr Clock::Duration openMessagesSaveLatest = std::chrono::seconds(1);
    // A save of the open conversation's messages under way: copying thousands of messages into
    // the cache entry took longer than a frame, so it goes a slice per turn, from a snapshot of
    // the rows that later changes leave alone. A later save replaces it.
    struct OpenMessagesCopy
    {
        QString conversationID;
        std::uint64_t generation = 0;
        std::vector<std::shared_ptr<const conversations::Message>> rows;
        std::size_t copied = 0;
        client::ListMessagesResponse entry;
    };
    std::shared_ptr<OpenMessagesCopy> m_openMessagesCopy;
    QHash<QString, QString> m_lastMarkedReadByConversation;
    // Voice recordings kept after a failed send, by conversation (files in the private folder).
    QHash<QString, QStringList> m_unsentVoiceRecordings;
    QHash<QString, std::shared_ptr<VoiceSendUnderWay>> m_voiceSendsUnderWay;
    struct OutgoingTyping
    {
        bool isActive = false;
        // The conversation the active notice was sent for.
        std::optional<QString> conversationID;
        Clock::TimePoint lastSentAt = Clock::distantPast();
        // Bumped by every change of the composer text: a stop armed before it does nothing.
        std::uint64_t generation = 0;
        // Bumped by every notice sent, started or stopped: a failed start undoes only itself.
        std::uint64_t notices = 0;
        // The started notices still on their way: a stopped notice leaves after them, or the
        // phone could read the two the other way round and show typing until it gives up.
        std::vector<std::shared_ptr<SharedOutcome<void>>> startsUnderWay;
    } m_outgoingTyping;
    std::unique_ptr<ContactNameWorker> m_contactNames;

    std::shared_ptr<PMClientProtocol> m_client;
    std::uint64_t m_clientGeneration = 0;
    // Cancelled when the client is replaced or dropped: its pending waits end at once.
    CancellationToken m_clientCancel;
    // Where the client's connection stands: not tried yet, a connect or reconnect under way, or
    // the last one done (connected or failed). Only a settled session is resumed.
    enum class Connection { untried, underWay, settled } m_connection = Connection::untried;
    std::uint64_t m_lastClientGeneration = 0;
    // A pairing's completion wrote credentials that its session has not made usable yet.
    bool m_unfinishedPairingSaved = false;
    // Counts the sessions ended by logout or invalidation: work begun before an end (an
    // attachment download, say) leaves nothing of the ended session on disk or on screen.
    std::uint64_t m_sessionEnds = 0;
    // Counts logouts alone: an expired session keeps its unsent voice messages, a logout not.
    std::uint64_t m_logouts = 0;

    Tasks m_tasks;
    std::shared_ptr<PMEventStream> m_eventStream;
    bool m_eventLoopStarted = false;
    // Set once a start passes the welcome check, before its first suspension, so that two
    // starts can never make two event loops and two clients.
    bool m_startClaimed = false;
    bool m_hasStarted = false;

    std::optional<client::Cursor> m_messagesCursor;
    QHash<QString, QString> m_contactNameCache;
    // Every message of the user's from its send to its end, and the reactions and deletions
    // waiting for the phone: one record each, with what the user was told of it. Its waiting
    // records are the send queue, kept in "pending_messages.json".
    Outbox m_outbox;
    std::unique_ptr<PendingMessagesFile> m_pendingMessagesFile;
    // Voice recordings kept after a failed send, across restarts.
    std::unique_ptr<UnsentVoiceFolder> m_unsentVoiceFolder;
    bool m_retryPassRunning = false;
    bool m_retryPassRequested = false;
    // A pass asked for while one ran wants the refused texts too (a reconnect's).
    bool m_retryEverythingRequested = false;
    // Whether the send queue has been read from its file in this run.
    bool m_pendingMessagesLoaded = false;
    int m_reconnectAttempts = 0;
    bool m_isPushRegistrationInProgress = false;
    // The last request made while a scheduled registration ran.
    std::optional<PushRegistrationTrigger> m_pushRegistrationAfterCurrent;

    std::unique_ptr<PMNotificationDelegate> m_notificationDelegate;
    int m_replyNoticesUnderWay = 0;
    bool m_ending = false;
    std::shared_ptr<PMLocalNotifications> m_localNotifications;
    std::shared_ptr<PMLinkPreviews> m_linkPreviews;
    // The view's link-preview requests not yet answered, by number.
    QHash<int, CancellationToken> m_linkRequests;
    int m_lastLinkRequest = 0;
    static QCoro::Task<> announceLinkMetadata(QPointer<PMAppModel> model, int request,
                                              QString asked, QPointer<QObject> card,
                                              CancellationToken token);
};

} // namespace palomet
