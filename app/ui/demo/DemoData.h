#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>

// The demo's sample data and its small text rules: seven sample conversations, the scripted
// threads, the recording's duration text and the time of a message added in the demo.
namespace palomet::ui {

struct DemoConversation
{
    QString name;
    QString lastMessage;
    QString time;
    bool unread = false;
};

struct DemoMessage
{
    QString text;
    bool isOutgoing = false;
    QString time;
    QByteArray imageData; // a picked photo's bytes; empty for text
    // The photo decoded and scaled for the list; null when the bytes are no image (the message
    // then shows its empty text).
    QImage image;
    bool operator==(const DemoMessage &) const = default;
};

// The sidebar's rows, in order. The first is selected when the demo opens.
const QList<DemoConversation> &demoConversations();

// The scripted thread of a conversation, chosen by exact name: the first three conversations
// have their own, every other name gets the general three-message thread.
QList<DemoMessage> demoThread(const QString &conversationName);

// Whether the samples' times of day (the rows' "5:42 PM", the threads' "5:46 PM") are of the day
// `now` falls on, in local time: only once its clock has passed the newest of them. Before that
// they are the day before's, so that a message added now never shows a time before them.
bool demoSamplesAreToday(const QDateTime &now);

// The rows and threads as of a day after the samples': a row's time of day says "Yesterday", a
// message's time of day gets "Yesterday " before it ("Yesterday 5:46 PM"); other times (days,
// "Sun 2:30 PM") stay.
QList<DemoConversation> demoConversationsOfYesterday();
QList<DemoMessage> demoThreadOfYesterday(const QString &conversationName);

// A row's preview of a message the user added: "You: " and its text, or "You: Photo" for a
// picked photo.
QString demoRowPreview(const DemoMessage &added);

// The picture of picked bytes, scaled down to fit the list's largest bubble (400 x 400 pixels,
// for a 200-point bubble on a dense screen); null when the bytes are no image.
QImage demoPhotoPreview(const QByteArray &bytes);

// "m:ss" from whole seconds: 7 -> "0:07", 75 -> "1:15", 723 -> "12:03".
QString demoDurationText(double seconds);

// The time of a message added now, "h:mm AP" in local time ("5:42 PM").
QString demoTimeText(const QDateTime &when);

} // namespace palomet::ui
