/*
 * Pins the sample conversations, their message threads and the helpers that format times,
 * durations and previews to fixed values. A row's name is the key that leads to its thread, so the
 * tests take names from the conversation list and pass them to the thread lookup. The yesterday
 * variants are held against the same samples, with nothing but the wording of times allowed to
 * differ.
 */
#include "demo/DemoData.h"

#include "UiTestSupport.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

using namespace palomet::ui;

TEST(DemoConversations, AreTheSevenSampleRowsWithTheFirstTwoUnreadMarks)
{
    const QList<DemoConversation> &rows = demoConversations();
    // Fatal on purpose: the reads below go up to index 6 and would run past the end of a shorter
    // list.
    ASSERT_EQ(rows.size(), 7);
    EXPECT_EQ(rows[0].lastMessage, QStringLiteral("Hey! Are we still on for dinner tonight?"));
    EXPECT_EQ(rows[1].name, QStringLiteral("Mom"));
    EXPECT_EQ(rows[3].name, QStringLiteral("Work Group Chat"));
    // The end alone is compared, which leaves the sender's name before the colon free to change.
    EXPECT_TRUE(
        rows[3].lastMessage.endsWith(QStringLiteral(": I'll push the update this afternoon")));
    EXPECT_EQ(rows[5].name, QStringLiteral("Running Club"));
    EXPECT_EQ(rows[6].time, QStringLiteral("Monday"));
    // Gathering the flags in row order lets one comparison catch a mark on the wrong row as well
    // as a wrong number of marks.
    QList<bool> unread;
    for (const DemoConversation &row : rows)
        unread << row.unread;
    // The parentheses around the braced list keep the preprocessor from reading its commas as
    // separators between macro arguments.
    EXPECT_EQ(unread, (QList<bool>{true, false, true, false, false, false, false}));
}

TEST(DemoThreads, AreChosenByExactNameWithTheGeneralThreadForEveryOtherName)
{
    const QList<DemoConversation> &rows = demoConversations();
    // Rows 1 to 3 have their own threads, each beginning or ending with the row's preview.
    const QList<DemoMessage> dinner = demoThread(rows[0].name);
    // Must stop the test on failure, since first() and last() need a list that is not empty.
    ASSERT_EQ(dinner.size(), 5);
    EXPECT_EQ(dinner.first().text, rows[0].lastMessage);
    EXPECT_EQ(dinner.last().time, QStringLiteral("5:46 PM"));
    const QList<DemoMessage> mom = demoThread(QStringLiteral("Mom"));
    ASSERT_EQ(mom.size(), 6);
    EXPECT_EQ(mom[4].text, QStringLiteral("Love you, have a great day!"));
    EXPECT_EQ(mom[5].text, QStringLiteral("Love you too!"));
    EXPECT_TRUE(mom[5].isOutgoing);
    const QList<DemoMessage> hike = demoThread(rows[2].name);
    ASSERT_EQ(hike.size(), 4);
    EXPECT_TRUE(hike.first().isOutgoing);
    EXPECT_EQ(hike.first().time, QStringLiteral("Sun 2:30 PM"));
    EXPECT_EQ(hike.last().text, rows[2].lastMessage);

    const QList<DemoMessage> general = demoThread(QStringLiteral("Anyone"));
    ASSERT_EQ(general.size(), 3);
    EXPECT_EQ(general[0].text, QStringLiteral("Hey! How's it going?"));
    EXPECT_EQ(general[1].text, QStringLiteral("All good! Just busy as always"));
    EXPECT_EQ(general[2].text, QStringLiteral("Same here. Let's catch up soon!"));
    EXPECT_EQ((QList<bool>{general[0].isOutgoing, general[1].isOutgoing, general[2].isOutgoing}),
              (QList<bool>{false, true, false}));
    // Rows 3 to 6 have no thread of their own. The row number is streamed so that a failure tells
    // which name went astray.
    for (int row = 3; row < 7; ++row)
        EXPECT_EQ(demoThread(rows[row].name), general) << row;
    // Exact equality: another case or a trailing space is another name.
    EXPECT_EQ(demoThread(QStringLiteral("mom")), general);
    EXPECT_EQ(demoThread(rows[0].name + QLatin1Char(' ')), general);
    // Between them these four lists are what all seven rows lead to, so no sample message carries
    // a picture, neither as bytes nor as an image.
    for (const QList<DemoMessage> &thread : {dinner, mom, hike, general}) {
        for (const DemoMessage &message : thread)
            EXPECT_TRUE(message.imageData.isEmpty() && message.image.isNull());
    }
}

TEST(DemoDuration, IsMinutesAndTwoDigitSeconds)
{
    const struct
    {
        // Fractions are cut, not rounded: 59.9 gives 0:59 and not 1:00. A negative length shows as
        // 0:00, and minutes never carry into hours, so 6000 seconds read 100:00.
        double seconds;
        const char *text;
    } cases[] = {{0, "0:00"},  {7, "0:07"},    {59.9, "0:59"}, {60, "1:00"},
                 {75, "1:15"}, {723, "12:03"}, {-1, "0:00"},   {6000, "100:00"}};
    for (const auto &c : cases)
        EXPECT_EQ(demoDurationText(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

TEST(DemoTime, IsHoursAndMinutesWithAmOrPm)
{
    const QDate day(2026, 5, 1);
    EXPECT_EQ(demoTimeText(QDateTime(day, QTime(17, 42))), QStringLiteral("5:42 PM"));
    // Hour 0 is written as 12 AM and hour 12 as 12 PM. Minutes keep two digits while the hour gets
    // no leading zero, and the 59 seconds of the noon case are dropped.
    EXPECT_EQ(demoTimeText(QDateTime(day, QTime(0, 5))), QStringLiteral("12:05 AM"));
    EXPECT_EQ(demoTimeText(QDateTime(day, QTime(12, 0, 59))), QStringLiteral("12:00 PM"));
    EXPECT_EQ(demoTimeText(QDateTime(day, QTime(9, 7))), QStringLiteral("9:07 AM"));
}

// The samples' times of day are today's only once the clock has passed the newest of them
// (5:46 PM): a message added earlier in the day would otherwise show a time before theirs.
TEST(DemoTime, TheSamplesAreYesterdaysUntilTheirNewestTimeOfDay)
{
    const QDate day(2026, 5, 1);
    const struct
    {
        // The limit itself belongs to today: 17:45:59 is still too early, 17:46 exactly is enough.
        QTime time;
        bool today;
    } cases[] = {{QTime(0, 0), false},  {QTime(9, 5), false},  {QTime(17, 45, 59), false},
                 {QTime(17, 46), true}, {QTime(18, 30), true}, {QTime(23, 59), true}};
    for (const auto &c : cases)
        EXPECT_EQ(demoSamplesAreToday(QDateTime(day, c.time)), c.today)
            << c.time.toString().toStdString();

    // Of yesterday: a time of day reads so; days and weekdays stay.
    const QList<DemoConversation> rows = demoConversationsOfYesterday();
    QStringList times;
    for (const DemoConversation &row : rows)
        times << row.time;
    // Rows lose their time of day altogether, unlike messages, which keep it after the word, as in
    // "Yesterday 1:20 PM".
    EXPECT_EQ(times, (QStringList{"Yesterday", "Yesterday", "Yesterday", "Yesterday", "Yesterday",
                                  "Yesterday", "Monday"}));
    const QList<DemoMessage> hike = demoThreadOfYesterday(rows[2].name);
    ASSERT_EQ(hike.size(), 4);
    EXPECT_EQ(hike.first().time, QStringLiteral("Sun 2:30 PM"));
    EXPECT_EQ(hike.last().time, QStringLiteral("Yesterday 1:20 PM"));
    // Changing one time in the plain thread and then comparing whole messages shows that texts,
    // directions and the earlier times stay untouched.
    QList<DemoMessage> expected = demoThread(rows[2].name);
    expected.last().time = QStringLiteral("Yesterday 1:20 PM");
    EXPECT_EQ(hike, expected);
}

TEST(DemoRowPreview, IsTheAddedMessageAsTheUsersOwn)
{
    const QString at = QStringLiteral("9:05 AM");
    EXPECT_EQ(demoRowPreview(DemoMessage{QStringLiteral("hi"), true, at, {}, {}}),
              QStringLiteral("You: hi"));
    // An empty text with picture bytes gives the word Photo. These bytes are no real picture, so
    // the choice cannot rest on decoding them.
    EXPECT_EQ(demoRowPreview(DemoMessage{QString(), true, at, QByteArrayLiteral("bytes"), {}}),
              QStringLiteral("You: Photo"));
    EXPECT_EQ(demoRowPreview(DemoMessage{QStringLiteral("Voice message (0:07)"), true, at, {}, {}}),
              QStringLiteral("You: Voice message (0:07)"));
}

TEST(DemoPhotoPreview, FitsLargePicturesAndRefusesWhatIsNoPicture)
{
    QImage large(1600, 800, QImage::Format_RGB32);
    large.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    large.save(&buffer, "PNG");
    // Both sides shrink by four, 1600 to 400 and 800 to 200, so the two-to-one shape is kept.
    EXPECT_EQ(demoPhotoPreview(png).size(), QSize(400, 200));
    // The macro takes the length from the literal's size, so the leading zero bytes do not end the
    // data. The literal is split after \x18 because the f that follows would otherwise be read as
    // another hex digit.
    EXPECT_TRUE(demoPhotoPreview(QByteArrayLiteral("\x00\x00\x00\x18"
                                                   "ftypmp42 not a picture"))
                    .isNull());
    EXPECT_TRUE(demoPhotoPreview(QByteArray()).isNull());
}
