// The conversation view's menus, reactions and emoji as people see them: every menu as wide as
// its labels and inside the window, their icons as clear as their labels in a light and a dark
// palette, the quick reactions in colour with the user's own marked, and every emoji (joined
// sequences, keycaps, flags, skin tones) one glyph in its picker cell, its badge and its bubble.
#include "ConversationScreenSupport.h"
#include "WindowTestSupport.h"

#include <QFont>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPalette>
#include <QRawFont>
#include <QSet>
#include <QTest>
#include <QTextLayout>

namespace palomet {
namespace {

using namespace test;

const QString emojiFont = QStringLiteral("Noto Color Emoji");

// The glyphs a Text item's text takes in its font: (family, glyphs) per run.
QList<std::pair<QString, qsizetype>> glyphRuns(QQuickItem *text)
{
    QTextLayout layout(text->property("text").toString(), text->property("font").value<QFont>());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QList<std::pair<QString, qsizetype>> runs;
    for (const QGlyphRun &run : layout.glyphRuns())
        runs.append({run.rawFont().familyName(), run.glyphIndexes().size()});
    return runs;
}

// One colour glyph: a single run of the colour emoji font with a single glyph.
bool isOneColourGlyph(QQuickItem *text)
{
    const auto runs = glyphRuns(text);
    return runs.size() == 1 && runs.constFirst().first == emojiFont &&
           runs.constFirst().second == 1;
}

std::string describe(QQuickItem *text)
{
    std::string out = text->property("text").toString().toStdString() + ":";
    for (const auto &[family, glyphs] : glyphRuns(text))
        out += " " + family.toStdString() + "x" + std::to_string(glyphs);
    return out;
}

void collectNamed(QQuickItem *item, const QString &prefix, QList<QQuickItem *> &found)
{
    if (!item)
        return;
    if (item->objectName().startsWith(prefix))
        found.append(item);
    for (QQuickItem *child : item->childItems())
        collectNamed(child, prefix, found);
}

// The colours of a dark desktop.

double luminance(QColor c)
{
    return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
}

// The image an item draws (the first one found); null when it draws none.
QQuickItem *imageIn(QQuickItem *item)
{
    if (!item)
        return nullptr;
    for (QQuickItem *child : item->childItems()) {
        if (child->inherits("QQuickImage") && child->isVisible() && child->width() > 0)
            return child;
        if (QQuickItem *found = imageIn(child))
            return found;
    }
    return nullptr;
}

// The first text an item draws; null when it draws none.
QQuickItem *textIn(QQuickItem *item)
{
    if (!item)
        return nullptr;
    for (QQuickItem *child : item->childItems()) {
        if (child->inherits("QQuickText") && child->isVisible() && child->width() > 0)
            return child;
        if (QQuickItem *found = textIn(child))
            return found;
    }
    return nullptr;
}

// The image a menu entry draws for its icon, beside its label (a submenu's arrow is no icon).
QQuickItem *iconImageOf(QQuickItem *entry)
{
    return imageIn(entry->property("contentItem").value<QQuickItem *>());
}

class ConversationMenusTest : public ConversationScreenTest
{
protected:
    // A one-to-one conversation in which the user ("me") reacted with a heart, sent by the phone
    // without its selector, and Alice ("p1") laughed.
    void showConversation(QSize size = QSize(640, 640))
    {
        conversations::Conversation c = conversationEntry("c1", "Alice");
        auto *me = c.add_participants();
        me->set_isme(true);
        me->mutable_id()->set_participantid("me");
        auto *alice = c.add_participants();
        alice->mutable_id()->set_participantid("p1");
        model->conversations->replaceAll({c});

        conversations::Message hi = textMessage("m1", "Hi! Lunch on Friday?", false);
        const auto react = [&](const char *emoji, std::initializer_list<const char *> by) {
            auto *entry = hi.add_reactions();
            entry->mutable_data()->set_unicode(emoji);
            for (const char *id : by)
                entry->add_participantids(id);
        };
        react("\xE2\x9D\xA4", {"me", "p1"});
        react("\xF0\x9F\x98\x82", {"p1"});
        react("\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x94\xA5", {"p1"}); // heart on fire
        conversations::Message fire =
            textMessage("m2",
                        "On fire \xE2\x9D\xA4\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x94\xA5 and "
                        "1\xEF\xB8\x8F\xE2\x83\xA3",
                        true, 1'700'000'000'000'100);
        model->messages->replaceAll({hi, fire});
        model->select(QStringLiteral("c1"));
        // In a pane that takes the desktop's colours for its controls, menus included, as the
        // main window does.
        show(QStringLiteral(
                 "Pane {\n"
                 "  padding: 0\n"
                 "  SystemPalette { id: desktop }\n"
                 "  palette.window: desktop.window\n"
                 "  palette.windowText: desktop.windowText\n"
                 "  palette.base: desktop.base\n"
                 "  palette.text: desktop.text\n"
                 "  palette.button: desktop.button\n"
                 "  palette.buttonText: desktop.buttonText\n"
                 "  palette.highlight: desktop.highlight\n"
                 "  palette.highlightedText: desktop.highlightedText\n"
                 "  ConversationDetailView { anchors.fill: parent; appModel: fakeModel }\n"
                 "}"),
             size);
    }
    QObject *openMessageMenu(const char *messageID)
    {
        QQuickItem *row = item(QStringLiteral("messageRow:") + QString::fromLatin1(messageID));
        EXPECT_NE(row, nullptr);
        QMetaObject::invokeMethod(row, "menuRequested", Q_ARG(QVariant, QVariant::fromValue(row)));
        EXPECT_TRUE(waitFor([&] {
            QObject *menu = object("messageMenu");
            return menu && menu->property("opened").toBool();
        }));
        return object("messageMenu");
    }
    // The menu's entry with this text.
    QQuickItem *entryOf(QObject *menu, const QString &text)
    {
        const int count = menu->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QQuickItem *entry = nullptr;
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, entry),
                                      Q_ARG(int, i));
            if (entry && entry->property("text").toString() == text)
                return entry;
        }
        return nullptr;
    }
    // Every shown entry of the menu shows its whole label and lies inside the window.
    void expectFitsItsLabels(QObject *menu)
    {
        const int count = menu->property("count").toInt();
        int checked = 0;
        for (int i = 0; i < count; ++i) {
            QQuickItem *entry = nullptr;
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, entry),
                                      Q_ARG(int, i));
            if (!entry || !entry->isVisible() || entry->inherits("QQuickMenuSeparator"))
                continue;
            SCOPED_TRACE(entry->property("text").toString().toStdString());
            auto *label = entry->property("contentItem").value<QQuickItem *>();
            ASSERT_NE(label, nullptr);
            EXPECT_GE(entry->width() + 0.5, entry->implicitWidth());
            EXPECT_GE(label->width() + 0.5, label->implicitWidth());
            const QRectF box = entry->mapRectToScene(QRectF(0, 0, entry->width(), entry->height()));
            EXPECT_GE(box.left(), -0.5);
            EXPECT_LE(box.right(), window->width() + 0.5);
            // The label's text ends well before the menu's edge, not against it.
            auto *edge = menu->property("background").value<QQuickItem *>();
            ASSERT_NE(edge, nullptr);
            const double textEnd =
                label
                    ->mapToScene(QPointF(
                        label->implicitWidth() - label->property("rightPadding").toReal(), 0))
                    .x();
            const double menuEnd = edge->mapToScene(QPointF(edge->width(), 0)).x();
            if (label->property("alignment").toInt() & Qt::AlignLeft) {
                EXPECT_GE(menuEnd - textEnd, 12) << "from " << textEnd << " to " << menuEnd;
            }
            ++checked;
        }
        EXPECT_GT(checked, 0);
    }
    // How far the most distinct pixel of `drawn` stands from the entry's background (luminance,
    // 0 to 1). The background is read in the entry's right padding, where nothing is drawn.
    double contrast(QQuickItem *entry, QQuickItem *drawn)
    {
        settle(60);
        const QImage shot = window->grabWindow();
        const qreal scale = shot.devicePixelRatio();
        const QPointF padding = entry->mapToScene(QPointF(entry->width() - 3, entry->height() / 2));
        const double background = luminance(shot.pixelColor((padding * scale).toPoint()));
        const QRect box =
            drawn->mapRectToScene(QRectF(0, 0, drawn->width(), drawn->height())).toAlignedRect();
        double most = 0;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left(); x <= box.right(); ++x) {
                const QPoint p = (QPointF(x, y) * scale).toPoint();
                if (shot.rect().contains(p))
                    most = std::max(most, std::abs(luminance(shot.pixelColor(p)) - background));
            }
        }
        return most;
    }
    // Every icon of the menu stands out from its entry about as its label does, at rest and
    // highlighted; returns how many icons there were.
    int expectIconsStandOut(QObject *menu)
    {
        int icons = 0;
        const int count = menu->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QQuickItem *entry = nullptr;
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, entry),
                                      Q_ARG(int, i));
            if (!entry || !entry->isVisible() || !iconImageOf(entry))
                continue;
            SCOPED_TRACE(entry->property("text").toString().toStdString());
            ++icons;
            QQuickItem *icon = iconImageOf(entry);
            QQuickItem *label = textIn(entry->property("contentItem").value<QQuickItem *>());
            EXPECT_NE(label, nullptr);
            if (!label)
                continue;
            for (const bool highlighted : {false, true}) {
                SCOPED_TRACE(highlighted ? "highlighted" : "at rest");
                menu->setProperty("currentIndex", highlighted ? i : -1);
                EXPECT_TRUE(waitFor(
                    [&] { return entry->property("highlighted").toBool() == highlighted; }));
                const double iconContrast = contrast(entry, icon);
                const double labelContrast = contrast(entry, label);
                EXPECT_GT(labelContrast, 0.3);
                EXPECT_GT(iconContrast, 0.85 * labelContrast) << "label " << labelContrast;
            }
        }
        menu->setProperty("currentIndex", -1);
        return icons;
    }
};

// Light and dark desktops.
class MenuIconsTest : public ConversationMenusTest, public ::testing::WithParamInterface<bool>
{
protected:
    void TearDown() override
    {
        ConversationMenusTest::TearDown();
        QGuiApplication::setPalette(QPalette());
    }
};

TEST_F(ConversationMenusTest, EveryMenuFitsItsLongestLabelInsideTheWindow)
{
    // As narrow as the detail column gets in the smallest window.
    showConversation(QSize(420, 640));
    click(item("chatActionsButton"));
    ASSERT_TRUE(waitFor([&] {
        QObject *menu = object("chatActionsMenu");
        return menu && menu->property("opened").toBool();
    }));
    QObject *actions = object("chatActionsMenu");
    expectFitsItsLabels(actions);
    QQuickItem *sync = item("syncAction");
    EXPECT_EQ(sync->property("text").toString(),
              QStringLiteral("Sync entire conversation history"));
    saveScreenshot(QStringLiteral("menu-chat-actions"));
    pressKey(Qt::Key_Escape);

    QObject *messageMenu = openMessageMenu("m1");
    expectFitsItsLabels(messageMenu);
    // The React submenu opens from its entry beside the menu, and fits too.
    click(entryOf(messageMenu, QStringLiteral("React")));
    ASSERT_TRUE(waitFor([&] {
        QObject *react = object("reactMenu");
        return react && react->property("opened").toBool();
    }));
    expectFitsItsLabels(object("reactMenu"));
    saveScreenshot(QStringLiteral("menu-react"));
}

// The icon theme's glyphs are drawn for one background (Breeze's are dark): in a dark menu they
// all but vanished. Every menu of the conversation view is checked, icons or not.
TEST_P(MenuIconsTest, EveryMenuIconStandsOutFromItsMenuAsItsLabelDoes)
{
    if (GetParam())
        QGuiApplication::setPalette(test::darkDesktopPalette());
    showConversation();
    click(item("chatActionsButton"));
    ASSERT_TRUE(waitFor([&] {
        QObject *menu = object("chatActionsMenu");
        return menu && menu->property("opened").toBool();
    }));
    EXPECT_EQ(expectIconsStandOut(object("chatActionsMenu")), 2);
    saveScreenshot(GetParam() ? QStringLiteral("menu-chat-actions-dark")
                              : QStringLiteral("menu-chat-actions-light"));
    pressKey(Qt::Key_Escape);

    QObject *messageMenu = openMessageMenu("m1");
    expectIconsStandOut(messageMenu);
    click(entryOf(messageMenu, QStringLiteral("React")));
    ASSERT_TRUE(waitFor([&] {
        QObject *react = object("reactMenu");
        return react && react->property("opened").toBool();
    }));
    expectIconsStandOut(object("reactMenu"));
}

INSTANTIATE_TEST_SUITE_P(Palettes, MenuIconsTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Dark" : "Light"; });

TEST_F(ConversationMenusTest, QuickReactionsAreColourEmojiWithTheUsersOwnMarked)
{
    showConversation();
    QObject *messageMenu = openMessageMenu("m1");
    click(entryOf(messageMenu, QStringLiteral("React")));
    ASSERT_TRUE(waitFor([&] { return item(QStringLiteral("quickReaction:👍")) != nullptr; }));
    settle(50);

    QStringList marked;
    for (const QString &emoji :
         {QStringLiteral("👍"), QStringLiteral("\u2764\uFE0F"), QStringLiteral("😂"),
          QStringLiteral("😮"), QStringLiteral("😢"), QStringLiteral("😡")}) {
        SCOPED_TRACE(emoji.toStdString());
        QQuickItem *entry = item(QStringLiteral("quickReaction:") + emoji);
        ASSERT_NE(entry, nullptr);
        QQuickItem *glyph = findItem(entry, QStringLiteral("quickReactionGlyph"));
        ASSERT_NE(glyph, nullptr);
        EXPECT_TRUE(isOneColourGlyph(glyph)) << describe(glyph);
        EXPECT_GE(glyph->property("font").value<QFont>().pixelSize(), 20);
        EXPECT_GE(glyph->height(), 20);
        if (findItem(entry, QStringLiteral("quickReactionGivenMark"))->isVisible())
            marked.append(emoji);
    }
    // The heart came from the phone without its selector; Alice's laugh is not the user's.
    EXPECT_EQ(marked, QStringList{QStringLiteral("\u2764\uFE0F")});
    saveScreenshot(QStringLiteral("menu-react-given"));

    // Another message, without the user's reaction, marks none.
    pressKey(Qt::Key_Escape);
    pressKey(Qt::Key_Escape);
    click(entryOf(openMessageMenu("m2"), QStringLiteral("React")));
    ASSERT_TRUE(waitFor([&] {
        QObject *react = object("reactMenu");
        return react && react->property("opened").toBool();
    }));
    EXPECT_FALSE(findItem(item(QStringLiteral("quickReaction:\u2764\uFE0F")),
                          QStringLiteral("quickReactionGivenMark"))
                     ->isVisible());
}

TEST_F(ConversationMenusTest, EveryEmojiIsOneGlyphInThePickerTheBadgesAndTheBubbles)
{
    showConversation();
    // The badges: the heart on fire is one glyph.
    QList<QQuickItem *> badges;
    collectNamed(window->contentItem(), QStringLiteral("reactionEmoji"), badges);
    ASSERT_EQ(badges.size(), 3);
    for (QQuickItem *badge : badges)
        EXPECT_TRUE(isOneColourGlyph(badge)) << describe(badge);

    // The bubble draws its emoji with the colour font.
    QQuickItem *text = findItem(item("messageRow:m2"), QStringLiteral("messageText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->property("textFormat").toInt(), int(Qt::RichText));
    EXPECT_TRUE(text->property("text").toString().contains(emojiFont));

    // The picker, section by section through the whole catalogue.
    openMessageMenu("m1");
    QMetaObject::invokeMethod(object("moreReactionsItem"), "triggered");
    ASSERT_TRUE(waitFor([&] {
        QObject *picker = object("emojiPicker");
        return picker && picker->property("opened").toBool();
    }));
    QQuickItem *sections = item("emojiSections");
    ASSERT_NE(sections, nullptr);
    QSet<QString> checked;
    const int count = sections->property("count").toInt();
    EXPECT_EQ(count, 8);
    for (int i = 0; i < count; ++i) {
        QMetaObject::invokeMethod(sections, "positionViewAtIndex", Q_ARG(int, i),
                                  Q_ARG(int, 1 /* ListView.Beginning */));
        settle(20);
        QList<QQuickItem *> cells;
        collectNamed(sections, QStringLiteral("emoji:"), cells);
        for (QQuickItem *cell : cells) {
            const QString emoji = cell->objectName().mid(6);
            if (checked.contains(emoji))
                continue;
            checked.insert(emoji);
            QQuickItem *glyph = findItem(cell, QStringLiteral("emojiGlyph"));
            ASSERT_NE(glyph, nullptr);
            EXPECT_TRUE(isOneColourGlyph(glyph)) << describe(glyph);
            EXPECT_LE(glyph->property("contentWidth").toReal(), cell->width()) << describe(glyph);
        }
    }
    // 1015 entries, 24 of them in two categories.
    EXPECT_EQ(checked.size(), 991);

    // Searched, the joined hearts sit in their own cells.
    item("emojiSearch")->setProperty("text", QStringLiteral("fire"));
    settle(100);
    QQuickItem *onFire = item(QStringLiteral("emoji:\u2764\uFE0F\u200D\U0001F525"));
    ASSERT_NE(onFire, nullptr);
    QQuickItem *glyph = findItem(onFire, QStringLiteral("emojiGlyph"));
    EXPECT_TRUE(isOneColourGlyph(glyph)) << describe(glyph);
    EXPECT_LE(glyph->property("contentWidth").toReal(), onFire->width());
    saveScreenshot(QStringLiteral("emoji-picker-fire"));
}

} // namespace
} // namespace palomet
