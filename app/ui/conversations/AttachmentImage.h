#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickImageProvider>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "ConversationMessagesModel.h"

namespace palomet::ui {

// Serves the bytes that messages carry inline (image://palomet-inline/<key>), decoded off the
// event-loop thread at the size the view asks for. Holds the most recently shown bytes, up to a
// fixed budget; a key no longer held gives no image (the view shows its placeholder).
class InlineImageProvider : public QQuickImageProvider
{
public:
    static constexpr const char *providerID = "palomet-inline";

    InlineImageProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // Keeps `bytes` under `key` and returns the image address that serves them.
    static QUrl store(const QString &key, const QByteArray &bytes);
    // The bytes held for an image address of this provider; empty when they are gone.
    static QByteArray heldBytes(const QUrl &address);
    // Decodes `bytes` to fit within `requestedSize` (either side 0: not bounded).
    static QImage decode(const QByteArray &bytes, const QSize &requestedSize);
};

// What an inline image attachment shows: its inline bytes at once (when the preference lets
// images load by themselves), then the full file that the application model fetches. One load
// at a time; a failed load shows its reason only when no picture is showing. The view decodes
// the file asynchronously at display size.
//
// The application model is asked with requestAttachmentFile(messageID, itemID) and answers with
// attachmentFileReady(messageID, itemID, filePath, errorText).
class AttachmentImage : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QObject *appModel READ appModel WRITE setAppModel NOTIFY inputsChanged)
    Q_PROPERTY(palomet::ui::ConversationMessagesModel *messages READ messages WRITE setMessages
                   NOTIFY inputsChanged)
    Q_PROPERTY(QString messageID READ messageID WRITE setMessageID NOTIFY inputsChanged)
    Q_PROPERTY(QString itemID READ itemID WRITE setItemID NOTIFY inputsChanged)
    // attachmentTaskID of the media record: a change starts over.
    Q_PROPERTY(QString taskKey READ taskKey WRITE setTaskKey NOTIFY inputsChanged)
    Q_PROPERTY(bool autoLoad READ autoLoad WRITE setAutoLoad NOTIFY inputsChanged)
    Q_PROPERTY(QUrl source READ source NOTIFY stateChanged)
    Q_PROPERTY(bool hasImageData READ hasImageData NOTIFY stateChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)

public:
    explicit AttachmentImage(QObject *parent = nullptr);

    void classBegin() override;
    void componentComplete() override;

    QObject *appModel() const { return m_appModel; }
    void setAppModel(QObject *model);
    ConversationMessagesModel *messages() const;
    void setMessages(ConversationMessagesModel *messages);
    QString messageID() const { return m_messageID; }
    void setMessageID(const QString &id);
    QString itemID() const { return m_itemID; }
    void setItemID(const QString &id);
    QString taskKey() const { return m_taskKey; }
    void setTaskKey(const QString &key);
    bool autoLoad() const { return m_autoLoad; }
    void setAutoLoad(bool value);

    QUrl source() const { return m_source; }
    bool hasImageData() const { return !m_source.isEmpty(); }
    bool isLoading() const { return m_isLoading; }
    QString errorText() const { return m_errorText; }

    // Fetches the full file unless a load runs.
    Q_INVOKABLE void load();
    // The picture shown from `source` was let go (the inline bytes fall out of their budget while
    // other pictures show, the file of a cleared cache is gone): the inline bytes are read from
    // the message again, under a new address, and the full file is asked for again.
    Q_INVOKABLE void reread();

Q_SIGNALS:
    void inputsChanged();
    void stateChanged();

private Q_SLOTS:
    void onFileReady(const QString &messageID, const QString &itemID, const QString &path,
                     const QString &errorText);

private:
    void restart();
    QByteArray inlineBytes() const;

    QPointer<QObject> m_appModel;
    QPointer<ConversationMessagesModel> m_messages;
    QString m_messageID;
    QString m_itemID;
    QString m_taskKey;
    bool m_autoLoad = true;
    bool m_complete = false;
    QString m_startedKey;
    int m_rereads = 0;
    QUrl m_source;
    bool m_isLoading = false;
    QString m_errorText;
    QMetaObject::Connection m_readyConnection;
};

} // namespace palomet::ui
