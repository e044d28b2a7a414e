/*
 * Runs short QML expressions against the style, conversation and onboarding rules and compares the
 * results in C++. This covers the passage between the two languages: default arguments, null and
 * undefined, dates, lists, and values whose fields QML reads. The rule objects are registered once
 * for the suite as singletons of a test module. Each expression then becomes the value of a
 * property on a small object, which is created, read and deleted.
 */
#include "common/AppStyle.h"
#include "common/ColorContrast.h"
#include "conversations/ConversationRules.h"
#include "onboarding/OnboardingRules.h"

#include "UiTestSupport.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <gtest/gtest.h>

#include <memory>

using namespace palomet::ui;

namespace {

// Evaluates QML property bindings against the three rule objects, as the screens will.
class QmlFacade : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite, so the module exists by the time an
    // expression imports it.
    static void SetUpTestSuite()
    {
        // Static, so that the objects outlive the engine of each test; the registration only
        // refers to them.
        static AppStyle style;
        static ConversationRules conversations;
        static OnboardingRules onboarding;
        qmlRegisterSingletonInstance("PalometRulesTest", 1, 0, "AppStyle", &style);
        qmlRegisterSingletonInstance("PalometRulesTest", 1, 0, "ConversationRules", &conversations);
        qmlRegisterSingletonInstance("PalometRulesTest", 1, 0, "OnboardingRules", &onboarding);
    }

    // Returns the expression's value, or fails the test and returns an invalid QVariant when the
    // QML does not compile. An expression that throws while running still gives an object, with
    // the property left undefined.
    QVariant eval(const QString &expression)
    {
        QQmlComponent component(&m_engine);
        component.setData(("import QtQml\nimport PalometRulesTest\nQtObject { property var v: " +
                           expression + " }")
                              .toUtf8(),
                          QUrl());
        // The caller owns what create() returns.
        std::unique_ptr<QObject> object(component.create());
        EXPECT_TRUE(object) << component.errorString().toStdString();
        return object ? object->property("v") : QVariant();
    }

    QQmlEngine m_engine;
};

} // namespace

TEST_F(QmlFacade, SharedStyle)
{
    EXPECT_EQ(eval("AppStyle.avatarInitials('north-east')").toString(), "NE");
    // The phone's colour as the badge's fill: a dark one as it is, a light one darkened in its
    // own hue until the white initials read at 4.5:1.
    EXPECT_EQ(eval("AppStyle.avatarColor('x', '#1A237E')").value<QColor>(),
              QColor(0x1A, 0x23, 0x7E));
    const QColor green = eval("AppStyle.avatarColor('x', '#34A853')").value<QColor>();
    EXPECT_GE(contrastRatio(green, Qt::white), minimumTextContrast);
    // Hue runs from 0 to 1 here, so 0.006 is about two degrees of the colour circle.
    EXPECT_NEAR(green.toHsl().hslHueF(), QColor(0x34, 0xA8, 0x53).toHsl().hslHueF(), 0.006);
    EXPECT_EQ(eval("AppStyle.avatarFontSize(20)").toDouble(), 10.0);
    EXPECT_EQ(eval("AppStyle.iconName('square.and.pencil')").toString(), "document-edit");
    // The tolerance leaves room for a channel stored in 8 bits: 0.70 * 255 is 178.5, and either
    // neighbour, 178 or 179, is 0.00196 off.
    EXPECT_NEAR(eval("AppStyle.accentColor").value<QColor>().greenF(), 0.70, 0.002);
}

TEST_F(QmlFacade, ConversationScreens)
{
    EXPECT_EQ(eval("ConversationRules.archiveOffer(4).label").toString(), "Unarchive");
    EXPECT_EQ(eval("ConversationRules.archiveOffer(1).archive").toBool(), true);
    // An empty preview gets the placeholder text, and the prefix is still put before it.
    EXPECT_EQ(eval("ConversationRules.previewLine('', 1).prefix + "
                   "ConversationRules.previewLine('', 1).text")
                  .toString(),
              "You: (no messages)");
    EXPECT_EQ(eval("ConversationRules.connectionDot('Connected')").toString(), "green");
    EXPECT_EQ(eval("ConversationRules.connectionDot('')").toString(), "");
    // The JavaScript date arrives as a date and time taken just before the call, well inside the
    // first minute.
    EXPECT_EQ(eval("ConversationRules.relativeTime(new Date())").toString(), "Just now");
    EXPECT_EQ(eval("ConversationRules.statusText(11)").toString(), "Read");
    EXPECT_EQ(eval("ConversationRules.statusText(9)").toString(), "");
    // The entities come out as a literal <b>: tags are removed before entities are decoded, or
    // this text would vanish.
    EXPECT_EQ(eval("ConversationRules.stripHTMLTags('&lt;b&gt;')").toString(), "<b>");
    EXPECT_EQ(eval("ConversationRules.firstWebURL('see example.org').toString()").toString(),
              "http://example.org");
    // No address has to reach QML as undefined, not as an empty URL, for this strict comparison to
    // hold.
    EXPECT_TRUE(eval("ConversationRules.firstWebURL('nothing') === undefined").toBool());
    EXPECT_EQ(eval("ConversationRules.emojiCategories('joiner').length").toInt(), 3);
    EXPECT_EQ(eval("ConversationRules.emojiCategories('')[0].emoji.length").toInt(), 85);
    EXPECT_EQ(eval("ConversationRules.durationText(65.9)").toString(), "1:05");
    // Compares the type and the two spaces after it, 9 + 2 = 11 characters, and leaves the rest of
    // the text open.
    EXPECT_EQ(eval("ConversationRules.attachmentDetail('audio/mp4', 2048)").toString().left(11),
              "audio/mp4  ");
    // The doubled backslash leaves \n for QML to read, so the text is a space, a line break and a
    // space.
    EXPECT_FALSE(eval("ConversationRules.hasText(' \\n ')").toBool());
    EXPECT_EQ(eval("ConversationRules.quickReactions().length").toInt(), 6);
}

TEST_F(QmlFacade, OnboardingScreens)
{
    // The cases show which state wins: an emoji goes before a link and before the connecting flag,
    // and a link that is not empty gives the QR code.
    EXPECT_EQ(eval("OnboardingRules.pairingCard(null, undefined, false)").toString(), "steps");
    EXPECT_EQ(eval("OnboardingRules.pairingCard(null, 'https://qr', false)").toString(), "qrCode");
    EXPECT_EQ(eval("OnboardingRules.pairingCard(null, '', true)").toString(), "connecting");
    EXPECT_EQ(eval("OnboardingRules.pairingCard('x', 'https://qr', true)").toString(), "emoji");
    EXPECT_EQ(eval("OnboardingRules.pairingCard(null, null, false, true)").toString(), "working");
    // An empty link counts as pairing under way, while null or undefined does not, so the two must
    // stay distinct on the way from QML.
    EXPECT_TRUE(eval("OnboardingRules.isPairingInProgress(null, '', false)").toBool());
    EXPECT_FALSE(eval("OnboardingRules.isPairingInProgress(undefined, null, false)").toBool());
    EXPECT_EQ(eval("OnboardingRules.page(9).title").toString(), "Private Push Notifications");
    EXPECT_TRUE(eval("OnboardingRules.showsGetStarted(3, 4)").toBool());
    EXPECT_TRUE(eval("OnboardingRules.pairingHelpURL().toString()")
                    .toString()
                    .endsWith("/messages/answer/7611075"));
    EXPECT_EQ(eval("OnboardingRules.styledText('a **b**')").toString(), "a <b>b</b>");
}
