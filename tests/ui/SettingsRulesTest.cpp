/*
 * Checks the rules that turn settings and feedback data into the texts and states shown or sent.
 * The first tests hand plain values to versionText, pushStatus and phoneSettingsFooter and compare
 * the results. The feedback tests go from the type texts and the trimming to feedbackJson, whose
 * bytes are parsed again so that members are compared and not raw output. The tests share no
 * state, and only the last one takes expected values from the build and the machine.
 */
#include "settings/SettingsRules.h"
#include "settings/FeedbackPayload.h"

#include "UiTestSupport.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace palomet;
using namespace palomet::ui;

// The two parts fall back separately, so an empty version does not hide a known build number: ""
// and "12" give "? (12)".
TEST(SettingsVersion, ShowsAQuestionMarkForEachMissingPart)
{
    EXPECT_EQ(versionText("2.1", "57"), QStringLiteral("2.1 (57)"));
    EXPECT_EQ(versionText("", ""), QStringLiteral("? (?)"));
    EXPECT_EQ(versionText("0.1.0", ""), QStringLiteral("0.1.0 (?)"));
    EXPECT_EQ(versionText("", "12"), QStringLiteral("? (12)"));
}

// The cases fix an order: a registration time wins, then push being off, then a failure in the
// status text, and what is left is Registering. The text "Registered at 10:00" without a time
// still gives Registering, since only lastRegisteredAt counts as a registration.
TEST(SettingsPushStatus, TakesTheFirstCaseThatApplies)
{
    const QDateTime registeredAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc());
    const struct
    {
        bool enabled;
        bool registered;
        const char *statusText;
        PushStatus expected;
    } cases[] = {
        // A registration is shown whatever else holds, also with push switched off.
        {true, true, "Push registration failed: offline", PushStatus::Registered},
        {false, true, "", PushStatus::Registered},
        // A failure only counts while push is on; the match ignores case.
        {true, false, "Push registration failed: Push endpoint URL is invalid.",
         PushStatus::Failed},
        {true, false, "Registration FAILED", PushStatus::Failed},
        {false, false, "Push registration failed: offline", PushStatus::Disabled},
        {true, false, "", PushStatus::Registering},
        {true, false, "Registered at 10:00", PushStatus::Registering},
        {false, false, "", PushStatus::Disabled},
    };
    for (const auto &c : cases) {
        // A fresh configuration for each row keeps the time set by one row out of the next.
        PMPushConfiguration configuration;
        configuration.enabled = c.enabled;
        if (c.registered)
            configuration.lastRegisteredAt = registeredAt;
        EXPECT_EQ(pushStatus(configuration, QString::fromUtf8(c.statusText)), c.expected)
            << "enabled=" << c.enabled << " registered=" << c.registered << " " << c.statusText;
    }
}

TEST(SettingsPhoneFooter, NamesThePhonesRcsSettingsOnlyWhenThePhoneSentThem)
{
    EXPECT_EQ(phoneSettingsFooter(std::nullopt), QString());

    // An unset protobuf message reads as its defaults, so a phone that sent settings without the
    // RCS block shows all three as off, while no settings at all give an empty text.
    settings::Settings withoutBlock;
    EXPECT_EQ(phoneSettingsFooter(withoutBlock),
              QStringLiteral("Phone: RCS disabled · Read receipts off · Typing indicators off"));

    settings::Settings phone;
    phone.mutable_rcssettings()->set_isenabled(true);
    phone.mutable_rcssettings()->set_sendreadreceipts(true);
    EXPECT_EQ(phoneSettingsFooter(phone),
              QStringLiteral("Phone: RCS enabled · Read receipts on · Typing indicators off"));
    // Exactly one of the two switches is on in this check and in the one before, so a footer that
    // mixed up the two fields would fail.
    phone.mutable_rcssettings()->set_showtypingindicators(true);
    phone.mutable_rcssettings()->set_sendreadreceipts(false);
    EXPECT_EQ(phoneSettingsFooter(phone),
              QStringLiteral("Phone: RCS enabled · Read receipts off · Typing indicators on"));
}

TEST(FeedbackTypes, AreTheFourExactTextsInOrder)
{
    EXPECT_EQ(feedbackTypeTexts(),
              (QStringList{"Bug Report", "Feature Request", "General Feedback", "Question"}));
    for (const QString &text : feedbackTypeTexts())
        EXPECT_EQ(feedbackTypeText(*feedbackTypeFromText(text)), text);
    // The match is exact: another case, a doubled or leading space, an unknown word and an empty
    // text all give no type.
    for (const char *other : {"bug report", "General  Feedback", " Question", "Other", ""})
        EXPECT_FALSE(feedbackTypeFromText(QString::fromUtf8(other))) << other;
}

TEST(FeedbackText, LosesOnlyTheWhiteSpaceAtItsEnds)
{
    EXPECT_EQ(trimmedFeedback(QStringLiteral(" \n\t ")), QString());
    EXPECT_EQ(trimmedFeedback(QStringLiteral("\n  The list\n\n  jumps.  \r\n")),
              QStringLiteral("The list\n\n  jumps."));
    // A no-break space leads and an em space ends the text, both white space to Qt. The literal is
    // split because a hex escape takes in the hex digits after it, and "a" is one.
    EXPECT_EQ(trimmedFeedback(QString::fromUtf8("\xC2\xA0"
                                                "a b\xE2\x80\x83")),
              QStringLiteral("a b"));
}

TEST(FeedbackJson, HasExactlyTheNineStringMembers)
{
    FeedbackEntry entry;
    entry.name = QStringLiteral(" ");
    entry.email = QString();
    entry.type = FeedbackType::bugReport;
    entry.feedback = QStringLiteral("It \"crashes\"\nsometimes");
    // A fraction of a second and a zone other than UTC: the stamp is whole seconds in UTC.
    entry.timestamp = QDateTime(QDate(2026, 3, 4), QTime(13, 5, 6, 789),
                                QTimeZone(QByteArrayLiteral("Europe/Berlin")));
    entry.appVersion = QStringLiteral("2.1");
    entry.buildNumber = QString();
    entry.systemVersion = QStringLiteral("Debian GNU/Linux 12 (bookworm)");

    const QByteArray json = feedbackJson(entry);
    // The line break inside the feedback is written as an escape, so a raw one could only come
    // from indented output.
    EXPECT_FALSE(json.contains('\n')) << "compact";
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    const QStringList expectedKeys{"appVersion", "buildNumber",   "email",     "feedback", "name",
                                   "platform",   "systemVersion", "timestamp", "type"};
    QStringList keys = object.keys();
    keys.sort();
    EXPECT_EQ(keys, expectedKeys);
    // toString() gives an empty text for a value that is no string, so the type is checked on its
    // own.
    for (const QString &key : keys)
        EXPECT_TRUE(object.value(key).isString()) << key.toStdString();

    EXPECT_EQ(object.value("name").toString(), QStringLiteral(" ")) << "a space is a name";
    EXPECT_EQ(object.value("email").toString(), QStringLiteral("Not provided"));
    EXPECT_EQ(object.value("type").toString(), QStringLiteral("Bug Report"));
    EXPECT_EQ(object.value("feedback").toString(), QStringLiteral("It \"crashes\"\nsometimes"));
    EXPECT_EQ(object.value("appVersion").toString(), QStringLiteral("2.1"));
    EXPECT_EQ(object.value("buildNumber").toString(), QStringLiteral("Unknown"));
    // Berlin is one hour ahead of UTC in early March, so 13:05:06.789 becomes 12:05:06; the
    // milliseconds are cut off, as rounding would give 07.
    EXPECT_EQ(object.value("timestamp").toString(), QStringLiteral("2026-03-04T12:05:06Z"));
    EXPECT_EQ(object.value("platform").toString(), QStringLiteral("Linux"));
    EXPECT_EQ(object.value("systemVersion").toString(),
              QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
}

TEST(FeedbackJson, OfThisBuildNamesItsVersionAndSystem)
{
    const FeedbackEntry entry =
        feedbackEntryNow(QString(), QString(), FeedbackType::general, QStringLiteral("Hello"));
    const QJsonObject object = QJsonDocument::fromJson(feedbackJson(entry)).object();
    EXPECT_EQ(object.value("name").toString(), QStringLiteral("Not provided"));
    EXPECT_EQ(object.value("type").toString(), QStringLiteral("General Feedback"));
    EXPECT_EQ(object.value("systemVersion").toString(), QSysInfo::prettyProductName());
    EXPECT_EQ(QStringLiteral("%1 (%2)").arg(object.value("appVersion").toString(),
                                            object.value("buildNumber").toString()),
              appVersionText());
    // The time is the current one, so only its shape is checked.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(object.value("timestamp").toString())
                    .hasMatch())
        << object.value("timestamp").toString().toStdString();
}
