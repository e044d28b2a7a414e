#pragma once

#include "DemoData.h"
#include "DemoVoiceRecorder.h"

#include "async/Clock.h"

#include <QAbstractListModel>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace palomet::ui {

// The messages the demo's detail pane shows: the chosen conversation's scripted thread, then
// what the user added to it. Rows are appended, never moved.
class DemoMessageListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { TextRole = Qt::UserRole + 1, IsOutgoingRole, TimeRole, ImageRole, HasImageRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<DemoMessage> &messages() const { return m_messages; }
    void reset(QList<DemoMessage> messages);
    void append(const DemoMessage &message);

private:
    QList<DemoMessage> m_messages;
};

// A picture in a rounded frame (the demo's photo messages), drawn scaled to the item's size.
class DemoRoundedImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(QSizeF imageSize READ imageSize NOTIFY imageChanged)

public:
    explicit DemoRoundedImage(QQuickItem *parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage &image);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    QSizeF imageSize() const { return m_image.size(); }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void imageChanged();
    void radiusChanged();

private:
    QImage m_image;
    qreal m_radius = 14;
};

// Demo mode without a phone: seven sample conversations, the selected one's scripted thread and
// a composer that adds texts, photos and voice notes locally. It never touches the application
// model or the network and stores nothing: a voice note is recorded into "demo-voice" in the
// user's private temporary folder and deleted when it stops (the demo shows only its length).
// Ending the demo (end() or destruction) stops a running recording and its timer: the
// microphone never stays open. So does Palomet's end (QuitGate::finishRequested), which waits
// until the recorder has let go of the note and the note is gone.
class DemoSession : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The sidebar's rows: the samples, a conversation the user added to first with the newest of
    // it as its preview and time.
    Q_PROPERTY(QVariantList conversations READ conversations NOTIFY conversationsChanged)
    // The conversation in the detail pane; empty: none.
    Q_PROPERTY(QString selectedContact READ selectedContact WRITE setSelectedContact NOTIFY
                   selectedContactChanged)
    Q_PROPERTY(DemoMessageListModel *messages READ messages CONSTANT)
    Q_PROPERTY(
        QString composerText READ composerText WRITE setComposerText NOTIFY composerTextChanged)
    Q_PROPERTY(bool isRecordingVoice READ isRecordingVoice NOTIFY recordingChanged)
    Q_PROPERTY(QString recordingDurationText READ recordingDurationText NOTIFY recordingChanged)
    // Why the microphone button recorded nothing (no microphone, one that would not start, one
    // that went away); empty once a recording starts or a message is sent.
    Q_PROPERTY(QString microphoneProblem READ microphoneProblem NOTIFY recordingChanged)

public:
    // Where time and the microphone come from; tests replace them.
    struct Services
    {
        std::shared_ptr<Clock> clock = Clock::system();
        std::function<std::unique_ptr<DemoVoiceRecorder>()> makeRecorder = [] {
            return std::unique_ptr<DemoVoiceRecorder>(new MediaDemoVoiceRecorder);
        };
        // The folder voice notes go to: "demo-voice" in the private temporary folder.
        QString voiceDirectory;
    };
    // The services of sessions made from now on (QML makes them without arguments).
    static void setDefaultServices(Services services);
    static Services defaultServices();

    explicit DemoSession(QObject *parent = nullptr);
    DemoSession(Services services, QObject *parent = nullptr);
    ~DemoSession() override;

    QVariantList conversations() const;
    QString selectedContact() const { return m_selectedContact; }
    void setSelectedContact(const QString &name);
    DemoMessageListModel *messages() const { return m_messages; }
    QString composerText() const { return m_composerText; }
    void setComposerText(const QString &text);
    bool isRecordingVoice() const { return m_isRecordingVoice; }
    double recordingDuration() const { return m_recordingDuration; }
    QString recordingDurationText() const { return demoDurationText(m_recordingDuration); }
    bool isTimerRunning() const { return m_timer != 0; }
    QString microphoneProblem() const { return m_microphoneProblem; }

    // Adds the composer's text, trimmed, as an outgoing message and empties the composer; a
    // blank text adds nothing and stays in the composer.
    Q_INVOKABLE void sendDemoMessage();
    // Reads the picked file off the event loop and adds it as an outgoing photo; a file that
    // cannot be read adds nothing.
    Q_INVOKABLE void pickPhoto(const QUrl &file);
    // Starts a voice note, or stops the running one and adds "Voice message (m:ss)".
    Q_INVOKABLE void toggleDemoVoiceRecording();
    // The demo closes: a running recording stops without a message and the timer ends.
    Q_INVOKABLE void end();

    // Files larger than this are not read as photos.
    static constexpr qint64 kMaximumPhotoBytes = 64 * 1024 * 1024;

Q_SIGNALS:
    void conversationsChanged();
    void selectedContactChanged();
    void composerTextChanged();
    void recordingChanged();
    // A photo pick has been handled (added or not).
    void photoPicked(bool added);

private:
    void addMessage(const DemoMessage &message);
    void reloadThread();
    void startRecording();
    void stopRecording(bool addMessage);
    void setMicrophoneProblem(const QString &text);
    void scheduleTick();
    void cancelTimer();
    static void removeVoiceNote(const QString &path);
    QString now() const;
    QList<DemoMessage> thread(const QString &name) const;

    Services m_services;
    // Whether the samples' times of day are today's; decided when the demo opens.
    bool m_samplesAreToday = true;
    QString m_selectedContact;
    DemoMessageListModel *m_messages;
    // What the user added, by conversation: each thread keeps its own.
    QHash<QString, QList<DemoMessage>> m_sentMessages;
    // The conversations the user added to, the latest first.
    QStringList m_addedTo;
    QString m_composerText;
    bool m_isRecordingVoice = false;
    QString m_microphoneProblem;
    double m_recordingDuration = 0;
    std::unique_ptr<DemoVoiceRecorder> m_recorder;
    QString m_voiceNotePath;
    Clock::TimerId m_timer = 0;
    Clock::TimePoint m_nextTick;
};

} // namespace palomet::ui
