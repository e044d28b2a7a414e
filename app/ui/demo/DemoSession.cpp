/*
 * Runs the demo: a list of sample conversations, the open thread, a composer, picked photos and
 * voice notes, all held in memory. Whatever the user adds goes through addMessage, which records
 * it under the selected contact, appends it to the list model and moves the conversation to the
 * top; conversations() and reloadThread() rebuild their views from the samples plus those records.
 * Photos are read on a worker thread and come back through the event loop. A voice note really
 * opens the microphone, but only its length is used and its file is deleted. end() stops a
 * recording when the application quits or the session is destroyed.
 */
#include "DemoSession.h"

#include "PrivateFiles.h"
#include "QuitGate.h"
#include "StorageLocations.h"
#include "async/Spawn.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QUuid>
#include <QVariantMap>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace palomet::ui {

namespace {

// A function-local static is constructed on first use, so it is ready even if another static's
// initialisation asks for it. Sessions receive a copy, so replacing the defaults leaves existing
// sessions as they were.
DemoSession::Services &sharedServices()
{
    static DemoSession::Services services;
    return services;
}

// A picked file read and decoded off the event loop.
struct PickedPhoto
{
    bool readable = false;
    QByteArray bytes;
    QImage image;
};

// Runs on a worker thread, so it works only on its argument and local objects, never on the
// session.
PickedPhoto readPickedPhoto(const QString &path)
{
    PickedPhoto photo;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > DemoSession::kMaximumPhotoBytes)
        return photo;
    // Asks for one byte more than allowed, because size() can be out of date or wrong for a file
    // that is still growing or is no regular file; the extra byte reveals that it is too large.
    photo.bytes = file.read(DemoSession::kMaximumPhotoBytes + 1);
    if (photo.bytes.size() > DemoSession::kMaximumPhotoBytes || file.error() != QFile::NoError)
        return PickedPhoto{};
    // Readable means the bytes arrived, not that they are an image: with undecodable bytes the
    // picture stays null and the photo still counts as picked.
    photo.readable = true;
    photo.image = demoPhotoPreview(photo.bytes);
    return photo;
}

// The parameters are taken by value because the coroutine outlives the call that started it;
// references would dangle after the first co_await.
QCoro::Task<void> loadPickedPhoto(QPointer<DemoSession> session, QString path,
                                  std::function<void(DemoSession *, const PickedPhoto &)> done)
{
    const PickedPhoto photo = co_await QtConcurrent::run(readPickedPhoto, path);
    // The session may have been destroyed while the file was being read; the photo is then
    // dropped.
    if (session)
        done(session, photo);
}

} // namespace

// --- messages ---------------------------------------------------------------------------------

int DemoMessageListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: items have no children, so a valid parent reports none.
    return parent.isValid() ? 0 : int(m_messages.size());
}

QVariant DemoMessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_messages.size())
        return {};
    const DemoMessage &message = m_messages.at(index.row());
    switch (role) {
    case TextRole:
        return message.text;
    case IsOutgoingRole:
        return message.isOutgoing;
    case TimeRole:
        return message.time;
    case ImageRole:
        return message.image;
    case HasImageRole:
        // Follows the decoded picture, not the bytes, so a photo that is no image is shown as a
        // text message.
        return !message.image.isNull();
    default:
        return {};
    }
}

QHash<int, QByteArray> DemoMessageListModel::roleNames() const
{
    // These are the names QML delegates bind to; renaming one here breaks the views that use it.
    return {{TextRole, "text"},
            {IsOutgoingRole, "isOutgoing"},
            {TimeRole, "time"},
            {ImageRole, "image"},
            {HasImageRole, "hasImage"}};
}

void DemoMessageListModel::reset(QList<DemoMessage> messages)
{
    beginResetModel();
    m_messages = std::move(messages);
    endResetModel();
}

void DemoMessageListModel::append(const DemoMessage &message)
{
    const int row = int(m_messages.size());
    // The views have to be told before the list changes, with the index the new row will get: with
    // five messages that is row 5, both first and last.
    beginInsertRows({}, row, row);
    m_messages.append(message);
    endInsertRows();
}

DemoRoundedImage::DemoRoundedImage(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void DemoRoundedImage::setImage(const QImage &image)
{
    m_image = image;
    Q_EMIT imageChanged();
    update();
}

void DemoRoundedImage::setRadius(qreal radius)
{
    // The comparison is relative, so a change from 0 to any other radius counts as a change.
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    Q_EMIT radiusChanged();
    update();
}

void DemoRoundedImage::paint(QPainter *painter)
{
    if (m_image.isNull())
        return;
    const QRectF bounds(0, 0, width(), height());
    QPainterPath path;
    path.addRoundedRect(bounds, m_radius, m_radius);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // The clip has to be set before drawing, as it is what cuts the corners. The image is
    // stretched over the whole item, so the item's size must have the image's proportions to avoid
    // distortion.
    painter->setClipPath(path);
    painter->drawImage(bounds, m_image);
}

// --- session ----------------------------------------------------------------------------------

void DemoSession::setDefaultServices(Services services)
{
    sharedServices() = std::move(services);
}

DemoSession::Services DemoSession::defaultServices()
{
    return sharedServices();
}

DemoSession::DemoSession(QObject *parent) : DemoSession(defaultServices(), parent) {}

DemoSession::DemoSession(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_messages(new DemoMessageListModel(this))
{
    if (m_services.voiceDirectory.isEmpty())
        m_services.voiceDirectory =
            StorageLocations::privateTemporaryDirectory() + QStringLiteral("/demo-voice");
    // Decided here, before reloadThread(), which reads it through thread(). Rows and threads share
    // this one answer, so they agree on the samples' day.
    m_samplesAreToday = demoSamplesAreToday(m_services.clock->wallNow());
    // The demo opens on the first sample conversation.
    m_selectedContact = demoConversations().constFirst().name;
    reloadThread();
    connect(&QuitGate::instance(), &QuitGate::finishRequested, this, &DemoSession::end);
}

DemoSession::~DemoSession()
{
    end();
}

// Walks m_addedTo, newest first, and moves each matching sample out of the copy into the ordered
// list; the untouched samples follow in their own order. After adding to "Mom" and then to
// "Running Club", the rows begin Running Club, Mom, Emma Whitfield.
QVariantList DemoSession::conversations() const
{
    QList<DemoConversation> samples =
        m_samplesAreToday ? demoConversations() : demoConversationsOfYesterday();
    // A conversation the user added to shows what was added last, and goes first, as the
    // newest.
    QList<DemoConversation> ordered;
    for (const QString &name : m_addedTo) {
        const auto sample = std::find_if(samples.begin(), samples.end(),
                                         [&](const auto &row) { return row.name == name; });
        const auto added = m_sentMessages.constFind(name);
        if (sample == samples.end() || added == m_sentMessages.cend() || added->isEmpty())
            continue;
        DemoConversation row = *sample;
        const DemoMessage &newest = added->constLast();
        row.lastMessage = demoRowPreview(newest);
        row.time = newest.time;
        row.unread = false;
        ordered << row;
        // Taking the row out keeps the conversation from appearing a second time among the
        // remaining samples.
        samples.erase(sample);
    }
    ordered << samples;
    QVariantList rows;
    for (const DemoConversation &conversation : ordered) {
        rows << QVariantMap{{QStringLiteral("name"), conversation.name},
                            {QStringLiteral("lastMessage"), conversation.lastMessage},
                            {QStringLiteral("time"), conversation.time},
                            {QStringLiteral("unread"), conversation.unread}};
    }
    return rows;
}

void DemoSession::setSelectedContact(const QString &name)
{
    if (name == m_selectedContact)
        return;
    // The composer and a running recording stay; the thread follows the selection.
    m_selectedContact = name;
    // The model is refilled before the signal, so a listener already finds the new contact's
    // thread.
    reloadThread();
    Q_EMIT selectedContactChanged();
}

void DemoSession::reloadThread()
{
    QList<DemoMessage> shown;
    // Without a selection the list stays empty; demoThread() would answer an empty name with its
    // general thread.
    if (!m_selectedContact.isEmpty())
        shown = thread(m_selectedContact) + m_sentMessages.value(m_selectedContact);
    m_messages->reset(std::move(shown));
}

void DemoSession::setComposerText(const QString &text)
{
    // An unchanged text emits nothing, so a view that writes back the text it was told does not
    // loop.
    if (text == m_composerText)
        return;
    m_composerText = text;
    Q_EMIT composerTextChanged();
}

QString DemoSession::now() const
{
    return demoTimeText(m_services.clock->wallNow());
}

QList<DemoMessage> DemoSession::thread(const QString &name) const
{
    return m_samplesAreToday ? demoThread(name) : demoThreadOfYesterday(name);
}

// The model gets the same message as m_sentMessages, so a later reloadThread() shows the same
// list.
void DemoSession::addMessage(const DemoMessage &message)
{
    m_sentMessages[m_selectedContact].append(message);
    if (m_selectedContact.isEmpty())
        return;
    m_messages->append(message);
    // Removed before it is put in front, so each name stands in the list once: [Mom, Emma] becomes
    // [Emma, Mom] when Emma is added to.
    m_addedTo.removeOne(m_selectedContact);
    m_addedTo.prepend(m_selectedContact);
    Q_EMIT conversationsChanged();
}

void DemoSession::sendDemoMessage()
{
    const QString text = m_composerText.trimmed();
    // A text of nothing but white space is not sent, and the composer keeps it.
    if (text.isEmpty())
        return;
    addMessage(DemoMessage{text, true, now(), {}, {}});
    setComposerText(QString());
    setMicrophoneProblem(QString());
}

// Each pick is answered through photoPicked: at once with false for a URL that is no local file,
// otherwise after the worker has read it, unless the session is gone by then.
void DemoSession::pickPhoto(const QUrl &file)
{
    if (!file.isLocalFile()) {
        Q_EMIT photoPicked(false);
        return;
    }
    detach(loadPickedPhoto(QPointer<DemoSession>(this), file.toLocalFile(),
                           [](DemoSession *session, const PickedPhoto &photo) {
                               if (photo.readable) {
                                   session->addMessage(DemoMessage{QString(), true, session->now(),
                                                                   photo.bytes, photo.image});
                               }
                               Q_EMIT session->photoPicked(photo.readable);
                           }),
           "demo photo");
}

// --- voice notes ------------------------------------------------------------------------------

void DemoSession::toggleDemoVoiceRecording()
{
    if (m_isRecordingVoice)
        stopRecording(true);
    else
        startRecording();
}

void DemoSession::setMicrophoneProblem(const QString &text)
{
    if (text == m_microphoneProblem)
        return;
    m_microphoneProblem = text;
    // The problem text has no signal of its own; it shares the recording's.
    Q_EMIT recordingChanged();
}

// The order matters: the microphone is checked before a file is made, and the file exists with its
// private permissions before the recorder opens it by name. The members change only after the
// recorder has started, so a failed start leaves the session idle with just a problem text.
void DemoSession::startRecording()
{
    const QString path =
        QDir(m_services.voiceDirectory)
            .filePath(QStringLiteral("voice-") +
                      QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                      QStringLiteral(".m4a"));
    const QString notStarted = QStringLiteral("The microphone could not be started.");
    std::unique_ptr<DemoVoiceRecorder> recorder = m_services.makeRecorder();
    if (recorder && !recorder->hasMicrophone()) {
        setMicrophoneProblem(QStringLiteral("No microphone was found. Connect one and try again."));
        return;
    }
    try {
        // The user's voice, in a folder of the user's alone (0700, the file 0600).
        PrivateFiles::makeDirectory(m_services.voiceDirectory);
        PrivateFiles::createNew(path);
    } catch (const PrivateFileError &) {
        setMicrophoneProblem(notStarted);
        return;
    }
    if (!recorder || !recorder->start(path)) {
        // The file was already created above, so a start that fails has to take it away again.
        removeVoiceNote(path);
        setMicrophoneProblem(notStarted);
        return;
    }
    m_recorder = std::move(recorder);
    m_voiceNotePath = path;
    // Stops first and reports second. The recorder may still be inside its own signal here, which
    // is why stopRecording() hands it to finishThenDelete() rather than destroying it.
    QObject::connect(m_recorder.get(), &DemoVoiceRecorder::failed, this, [this]() {
        stopRecording(false);
        setMicrophoneProblem(
            QStringLiteral("The recording stopped: the microphone is no longer available."));
    });
    // Cleared directly, as the recordingChanged at the end announces it together with the rest.
    m_microphoneProblem.clear();
    m_isRecordingVoice = true;
    m_recordingDuration = 0;
    m_nextTick = m_services.clock->now();
    scheduleTick();
    Q_EMIT recordingChanged();
}

void DemoSession::scheduleTick()
{
    // Counts on from the previous due time, not from the present, so late ticks do not add up: if
    // the tick due at second 1 fires at 1.02, the next is still due at second 2.
    m_nextTick += std::chrono::seconds(1);
    QPointer<DemoSession> alive(this);
    m_timer = m_services.clock->schedule(m_nextTick, [alive]() {
        if (!alive || !alive->m_isRecordingVoice)
            return;
        alive->m_recordingDuration += 1;
        alive->scheduleTick();
        // Emitted last: a listener may stop the recording, which then cancels the timer just
        // scheduled. Scheduling after the signal would start a tick for a recording already over.
        Q_EMIT alive->recordingChanged();
    });
}

void DemoSession::cancelTimer()
{
    if (m_timer != 0)
        m_services.clock->cancel(m_timer);
    // Zero stands for no timer, so a second call does nothing.
    m_timer = 0;
}

// Ends the recording, adding a message with its length if asked. Without a running recording it
// does nothing, so the user's stop, the recorder's failure and end() may follow each other in any
// order.
void DemoSession::stopRecording(bool addVoiceMessage)
{
    if (!m_isRecordingVoice)
        return;
    // The note shows only its length: its sound is never used, so it is not kept.
    const QString note = std::exchange(m_voiceNotePath, QString());
    if (m_recorder) {
        // Keeps a late failure of the old recorder from stopping a recording started after it.
        m_recorder->disconnect(this);
        // The microphone lets go of the file a moment later, from the event loop; the note goes
        // again then (the recorder may have made it anew), and Palomet's end waits for that.
        auto hold = std::make_shared<QuitGate::Hold>(QuitGate::instance().hold());
        DemoVoiceRecorder *recorder = m_recorder.release();
        // Connected without a receiver, so it runs even when the session is destroyed before the
        // recorder; it therefore captures only the path and the hold. It has to be in place before
        // finishThenDelete() is called.
        QObject::connect(recorder, &QObject::destroyed, [note, hold]() {
            removeVoiceNote(note);
            hold->release();
        });
        recorder->finishThenDelete();
    }
    cancelTimer();
    m_isRecordingVoice = false;
    // Now as well: after the window's end no event loop may turn to finish the recorder.
    removeVoiceNote(note);
    if (addVoiceMessage) {
        // Built while m_recordingDuration still holds the length; it is reset only afterwards. The
        // message goes to the contact selected now, which may differ from the one at the start.
        addMessage(DemoMessage{QStringLiteral("Voice message (") + recordingDurationText() +
                                   QLatin1Char(')'),
                               true,
                               now(),
                               {},
                               {}});
    }
    m_recordingDuration = 0;
    Q_EMIT recordingChanged();
}

// Callable without a session, as the recorder's destruction may come after the session's. An
// absent path is ignored and a failed removal is tolerated.
void DemoSession::removeVoiceNote(const QString &path)
{
    if (path.isEmpty())
        return;
    try {
        PrivateFiles::remove(path);
    } catch (const PrivateFileError &) {
        // Left in the user's private folder.
    }
}

// Runs on the quit request and again from the destructor; the second run finds no recording and no
// timer.
void DemoSession::end()
{
    stopRecording(false);
    cancelTimer();
}

} // namespace palomet::ui
