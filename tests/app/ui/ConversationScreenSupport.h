#pragma once

// The conversation screens' QML alone, offscreen, over a stand-in for the application model:
// FakeScreenModel publishes what the screens read and records every operation they start, so
// a test can drive the views and check exactly which operations they asked for.

#include "ConversationListModel.h"
#include "MessageListModel.h"

#include "../../support/WaitLimits.h"
#include "ContactsProvider.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>

namespace palomet::test {

class FakeScreenModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString selectedConversationID MEMBER selectedConversationID NOTIFY
                   selectedConversationIDChanged)
    Q_PROPERTY(QObject *conversations READ conversationsObject CONSTANT)
    Q_PROPERTY(QObject *messages READ messagesObject CONSTANT)
    Q_PROPERTY(bool hasOlderMessages MEMBER hasOlderMessages NOTIFY hasOlderMessagesChanged)
    Q_PROPERTY(bool isLoadingOlderMessages MEMBER isLoadingOlderMessages NOTIFY
                   isLoadingOlderMessagesChanged)
    Q_PROPERTY(
        QString typingIndicatorText MEMBER typingIndicatorText NOTIFY typingIndicatorTextChanged)
    Q_PROPERTY(
        bool isSyncingAllMessages MEMBER isSyncingAllMessages NOTIFY isSyncingAllMessagesChanged)
    Q_PROPERTY(QString syncProgressText MEMBER syncProgressText NOTIFY syncProgressTextChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasErrorMessage READ hasErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QObject *preferences MEMBER preferences CONSTANT)
    Q_PROPERTY(QObject *contactsProvider MEMBER contactsProvider CONSTANT)
    Q_PROPERTY(QVariantMap unsentVoiceRecordings MEMBER unsentVoiceRecordings NOTIFY
                   unsentVoiceRecordingsChanged)

public:
    explicit FakeScreenModel(QObject *parent = nullptr);

    QObject *conversationsObject() const { return conversations; }
    QObject *messagesObject() const { return messages; }
    QString errorMessageText() const { return errorMessage.value_or(QString()); }
    bool hasErrorMessage() const { return errorMessage.has_value(); }

    void select(const QString &id);
    void setError(std::optional<QString> text);

    Q_INVOKABLE void requestLoadOlderMessages() { record("loadOlderMessages", {}); }
    Q_INVOKABLE void requestRefreshConversations() { record("refreshConversations", {}); }
    Q_INVOKABLE void requestSyncAllMessages() { record("syncAllMessages", {}); }
    Q_INVOKABLE void requestUpdateOutgoingTyping(const QString &text)
    {
        record("updateOutgoingTyping", {text});
    }
    Q_INVOKABLE void requestSendText(const QString &text, const QString &conversationID)
    {
        record("sendText", {text, conversationID});
    }
    Q_INVOKABLE void requestSendAgain(const QString &messageID)
    {
        record("sendAgain", {messageID});
    }
    Q_INVOKABLE void requestSendFile(const QString &url, const QString &conversationID)
    {
        record("sendFile", {url, conversationID});
    }
    Q_INVOKABLE void requestSendFileCopy(const QString &url, const QString &conversationID)
    {
        record("sendFileCopy", {url, conversationID});
    }
    Q_INVOKABLE void requestSendVoiceRecording(const QString &path, const QString &conversationID)
    {
        record("sendVoiceRecording", {path, conversationID});
    }
    Q_INVOKABLE void requestKeepVoiceRecording(const QString &path, const QString &conversationID)
    {
        record("keepVoiceRecording", {path, conversationID});
    }
    Q_INVOKABLE void requestResendVoiceRecordings(const QString &conversationID)
    {
        record("resendVoiceRecordings", {conversationID});
    }
    Q_INVOKABLE void requestDiscardVoiceRecordings(const QString &conversationID)
    {
        record("discardVoiceRecordings", {conversationID});
    }
    void setUnsentVoiceRecordings(QVariantMap byConversation)
    {
        unsentVoiceRecordings = std::move(byConversation);
        Q_EMIT unsentVoiceRecordingsChanged();
    }
    Q_INVOKABLE void requestSendReaction(const QString &messageID, const QString &emoji)
    {
        record("sendReaction", {messageID, emoji});
    }
    Q_INVOKABLE void requestDeleteMessage(const QString &messageID)
    {
        record("deleteMessage", {messageID});
    }
    Q_INVOKABLE void requestOpenAttachment(const QString &messageID, const QString &itemID)
    {
        record("openAttachment", {messageID, itemID});
    }
    Q_INVOKABLE void requestAttachmentFile(const QString &messageID, const QString &itemID)
    {
        record("attachmentFile", {messageID, itemID});
    }
    // A preview in `knownPreviews` is what the model holds in memory: it is answered at once,
    // within the call, as a careless model might. Requests stay in `openLinkRequests` until
    // answered or withdrawn.
    Q_INVOKABLE int requestLinkMetadata(const QString &url, QObject *card)
    {
        record("linkMetadata", {url});
        const int request = ++lastLinkRequest;
        openLinkRequests.insert(request, url);
        m_linkCards.insert(request, card);
        if (knownPreviews.contains(url))
            answerLinkMetadata(url, knownPreviews.value(url));
        return request;
    }
    Q_INVOKABLE void withdrawLinkMetadataRequest(int request)
    {
        record("withdrawLinkMetadata", {openLinkRequests.value(request)});
        openLinkRequests.remove(request);
        m_linkCards.remove(request);
    }
    // The model's answers, as it gives them: to each card with an open request for `url`, and
    // to no other. Returns the number of cards answered.
    int answerLinkMetadata(const QString &url, const QVariantMap &metadata);
    int answerLinkMetadataUnavailable(const QString &url);
    // Counts the previews handed to cards and handed back, as the model holds their pictures
    // for as long as a card holds them.
    Q_INVOKABLE QVariantMap knownLinkMetadata(const QString &url)
    {
        const QVariantMap known = knownPreviews.value(url);
        previewsGiven += known.isEmpty() ? 0 : 1;
        return known;
    }
    Q_INVOKABLE bool hasKnownLinkMetadata(const QString &url) const
    {
        return knownPreviews.contains(url);
    }
    Q_INVOKABLE void letGoOfLinkMetadata(const QVariantMap &) { ++previewsHandedBack; }
    Q_INVOKABLE void requestStartConversation(const QString &recipient, const QString &text)
    {
        record("startConversation", {recipient, text});
    }
    Q_INVOKABLE void clearErrorMessage() { setError(std::nullopt); }
    Q_INVOKABLE void showErrorMessage(const QString &text) { setError(text); }

    // "name(arg|arg)" per call, in order.
    QStringList calls;
    void clearCalls()
    {
        calls.clear();
        m_calls.clear();
    }
    // The calls of one operation, each as its argument list.
    QList<QStringList> callsOf(const QString &name) const;

    ConversationListModel *conversations;
    MessageListModel *messages;
    QString selectedConversationID;
    bool hasOlderMessages = false;
    bool isLoadingOlderMessages = false;
    QString typingIndicatorText;
    bool isSyncingAllMessages = false;
    QString syncProgressText;
    std::optional<QString> errorMessage;
    QObject *preferences = nullptr;
    QObject *contactsProvider = nullptr;
    QVariantMap unsentVoiceRecordings;
    QMap<QString, QVariantMap> knownPreviews;
    int lastLinkRequest = 0;
    int previewsGiven = 0;
    int previewsHandedBack = 0;
    QMap<int, QString> openLinkRequests;

Q_SIGNALS:
    void unsentVoiceRecordingsChanged();
    void selectedConversationIDChanged();
    void hasOlderMessagesChanged();
    void isLoadingOlderMessagesChanged();
    void typingIndicatorTextChanged();
    void isSyncingAllMessagesChanged();
    void syncProgressTextChanged();
    void errorMessageChanged();
    void attachmentFileReady(const QString &messageID, const QString &itemID,
                             const QString &filePath, const QString &errorText);
    void startConversationFinished(bool started);

private:
    void record(const QString &name, const QStringList &arguments);
    int answerLink(const QString &url, const char *method, const QVariantList &arguments);
    QMap<int, QPointer<QObject>> m_linkCards;
    QList<std::pair<QString, QStringList>> m_calls;
};

// A window holding one of the conversation screens over a FakeScreenModel.
class ConversationScreenTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates `qml` (a component of Palomet.Conversations, with `appModel` bound to the fake)
    // in a window of the given size and shows it.
    QQuickItem *show(const QString &qml, QSize size = QSize(720, 640));
    QQuickItem *item(const QString &objectName) const;
    // Any object of the screen by name, popups (menus, dialogs) included.
    QObject *object(const QString &objectName) const;
    // Processes events for `ms` milliseconds (real time; animations are short).
    void settle(int ms = 30);
    // Turns the event loop until `condition` holds; false after the common wait limit, which a
    // working test never meets (tests/support/WaitLimits.h).
    bool waitFor(const std::function<bool()> &condition, int timeoutMs = test::eventWaitLimitMs);
    // Clicks the middle of the item, once a press there reaches it (isPressableAt).
    void click(QQuickItem *target, Qt::MouseButton button = Qt::LeftButton);
    void typeText(const QString &text);
    void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void saveScreenshot(const QString &name);

    std::unique_ptr<FakeScreenModel> model;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> root;
};

// Records for the screens' tests.
conversations::Message textMessage(const std::string &id, const std::string &text, bool fromMe,
                                   std::int64_t timestamp = 1'700'000'000'000'000);
conversations::Conversation conversationEntry(const std::string &id, const std::string &name,
                                              bool isGroup = false);

} // namespace palomet::test
