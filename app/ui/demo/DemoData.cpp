/*
 * Supplies the demo's fixed conversations and scripted threads, and the text and picture rules
 * that messages added during the demo go through. The samples carry plain text times, so moving
 * them to the day before is a matter of rewriting strings: isTimeOfDay picks out the bare clock
 * times and leaves the day names alone. demoTimeText writes new times in that same bare form.
 * Apart from the constant sample list, built once, the functions keep no state between calls.
 */
#include "DemoData.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace palomet::ui {

namespace {

// The four sample contacts; the threads are chosen by these same names.
const QString kDinnerContact = QStringLiteral("Emma Whitfield");
const QString kMom = QStringLiteral("Mom");
const QString kHikeContact = QStringLiteral("Daniel Okafor");

// The literals are UTF-8, with emoji spelled as escaped bytes, hence fromUtf8. The two empty
// fields at the end are the photo's bytes and its decoded picture.
DemoMessage in(const char *text, const char *time)
{
    return {QString::fromUtf8(text), false, QString::fromUtf8(time), {}, {}};
}

DemoMessage out(const char *text, const char *time)
{
    return {QString::fromUtf8(text), true, QString::fromUtf8(time), {}, {}};
}

// The samples' newest time of day: the dinner thread's last message.
constexpr int kNewestSampleMinute = 17 * 60 + 46;

bool isTimeOfDay(const QString &time)
{
    // Both anchors matter: without "^", "Sun 2:30 PM" would pass as a bare time. Hours run from 1
    // to 12 with no leading zero, so "5:42 PM" matches while "05:42 PM", "13:00 PM" and "Monday"
    // do not.
    static const QRegularExpression pattern(QStringLiteral("^(1[0-2]|[1-9]):[0-5]\\d (AM|PM)$"));
    return pattern.match(time).hasMatch();
}

} // namespace

const QList<DemoConversation> &demoConversations()
{
    // Built on the first call and shared from then on, so the returned reference stays valid; a
    // caller that wants to change rows works on a copy.
    static const QList<DemoConversation> conversations{
        {kDinnerContact, QStringLiteral("Hey! Are we still on for dinner tonight?"),
         QStringLiteral("5:42 PM"), true},
        {kMom, QStringLiteral("Love you, have a great day!"), QStringLiteral("3:15 PM"), false},
        {kHikeContact, QStringLiteral("Can you send me that photo from Saturday?"),
         QStringLiteral("1:20 PM"), true},
        {QStringLiteral("Work Group Chat"),
         QStringLiteral("Jordan: I'll push the update this afternoon"), QStringLiteral("12:45 PM"),
         false},
        {QStringLiteral("Priya Raman"), QStringLiteral("Thanks for the recommendation!"),
         QStringLiteral("Yesterday"), false},
        {QStringLiteral("Running Club"),
         QStringLiteral("Mia: Saturday morning run canceled due to rain"),
         QStringLiteral("Yesterday"), false},
        {QStringLiteral("Lucas Moreau"), QStringLiteral("Sent you a voice message"),
         QStringLiteral("Monday"), false},
    };
    return conversations;
}

QList<DemoMessage> demoThread(const QString &conversationName)
{
    if (conversationName == kDinnerContact) {
        return {
            in("Hey! Are we still on for dinner tonight?", "5:42 PM"),
            out("Of course! 7:30 at Luigi's?", "5:43 PM"),
            in("Perfect, see you there!", "5:44 PM"),
            out("Should I bring anything?", "5:45 PM"),
            in("Nope, I already reserved a table by the window for us \xF0\x9F\x98\x8A", "5:46 PM"),
        };
    }
    if (conversationName == kMom) {
        return {
            in("Good morning sweetheart! \xE2\x98\x80\xEF\xB8\x8F", "8:15 AM"),
            out("Morning Mom! Just got to work", "10:20 AM"),
            in("Don't forget to eat lunch!", "12:30 PM"),
            out("I won't, thanks Mom!", "12:32 PM"),
            in("Love you, have a great day!", "3:15 PM"),
            out("Love you too!", "3:16 PM"),
        };
    }
    if (conversationName == kHikeContact) {
        return {
            out("That hike was amazing!", "Sun 2:30 PM"),
            in("Right? The view from the top was incredible", "Sun 2:35 PM"),
            out("I got some great photos, I'll send them over", "Sun 2:36 PM"),
            in("Can you send me that photo from Saturday?", "1:20 PM"),
        };
    }
    // Any unknown name ends here, an empty one too, so a caller with nothing selected has to check
    // that first.
    return {
        in("Hey! How's it going?", "12:00 PM"),
        out("All good! Just busy as always", "12:05 PM"),
        in("Same here. Let's catch up soon!", "12:10 PM"),
    };
}

bool demoSamplesAreToday(const QDateTime &now)
{
    const QTime time = now.toLocalTime().time();
    // Compares minutes since local midnight, the limit included: 17:46 gives 1066 and counts as
    // today, 17:45 gives 1065 and does not. Just after midnight the answer is false again.
    return time.hour() * 60 + time.minute() >= kNewestSampleMinute;
}

QList<DemoConversation> demoConversationsOfYesterday()
{
    // A copy: the loop's writes detach it from the shared static list, which keeps its clock
    // times.
    QList<DemoConversation> rows = demoConversations();
    for (DemoConversation &row : rows) {
        if (isTimeOfDay(row.time))
            row.time = QStringLiteral("Yesterday");
    }
    return rows;
}

QList<DemoMessage> demoThreadOfYesterday(const QString &conversationName)
{
    QList<DemoMessage> thread = demoThread(conversationName);
    for (DemoMessage &message : thread) {
        // "5:46 PM" becomes "Yesterday 5:46 PM"; "Sun 2:30 PM" already names its day and fails the
        // pattern.
        if (isTimeOfDay(message.time))
            message.time = QStringLiteral("Yesterday ") + message.time;
    }
    return thread;
}

QString demoRowPreview(const DemoMessage &added)
{
    // Goes by the picked bytes, not the decoded picture, so a photo that could not be decoded is
    // still previewed as "You: Photo".
    return QStringLiteral("You: ") + (added.text.isEmpty() && !added.imageData.isEmpty()
                                          ? QStringLiteral("Photo")
                                          : added.text);
}

QImage demoPhotoPreview(const QByteArray &bytes)
{
    QImage image = QImage::fromData(bytes);
    if (image.isNull())
        return {};
    // Only ever shrinks, keeping the proportions: 4000 x 3000 becomes 400 x 300, while 300 x 200
    // stays as it is.
    if (image.width() > 400 || image.height() > 400)
        image = image.scaled(400, 400, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QString demoDurationText(double seconds)
{
    // Converting NaN or infinity to an integer is undefined, so those become 0, as negative values
    // do. Fractions are cut off, not rounded: 7.9 counts as 7.
    const long long whole =
        std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    // Minutes are not split into hours: 3600 seconds read "60:00".
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString demoTimeText(const QDateTime &when)
{
    // The English form the sample times are written in, whatever the desktop's language.
    return QLocale(QLocale::English, QLocale::UnitedStates)
        .toString(when.toLocalTime().time(), QStringLiteral("h:mm AP"));
}

} // namespace palomet::ui
