// The UI tests' lookup of items by name against what a list really shows. A list that reuses
// its rows keeps the ones it sets aside in its content item, undrawn but "visible", with the
// name and place of what they showed last: a lookup that took one of them for the row on screen
// waited for a row the list no longer moves or draws.

#include "WindowTestSupport.h"

#include "../../support/WaitLimits.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace palomet::test {
namespace {

QQuickItem *listRowAt(QQuickItem *list, int index)
{
    QQuickItem *row = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row),
                              Q_ARG(int, index));
    return row;
}

class ItemLookupTest : public ::testing::TestWithParam<const char *>
{
protected:
    void SetUp() override
    {
        // Rows of 40 in a list of 200 showing five of them, with no cache margin: scrolled to
        // the end and back, the rows of the end are set aside.
        const QByteArray qml = R"(
import QtQuick
ListView {
    objectName: "list"
    width: 200; height: 200
    reuseItems: true
    cacheBuffer: 0
    function insertFirst(name) { rows.insert(0, { name: name }) }
    header: Item { objectName: "listHeader"; width: 200; height: 10 }
    model: ListModel {
        id: rows
        Component.onCompleted: {
            for (let i = 0; i < 200; ++i)
                rows.append({ name: "row" + i })
        }
    }
    delegate: )";
        QQmlComponent component(&engine);
        component.setData(qml + GetParam() + "\n}", QUrl(QStringLiteral("qrc:/lookup-test.qml")));
        list.reset(qobject_cast<QQuickItem *>(component.create()));
        ASSERT_TRUE(list) << component.errorString().toStdString();
        list->setParentItem(window.contentItem());
        window.resize(200, 200);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, eventWaitLimitMs));
    }
    void TearDown() override { list.reset(); }

    // Lays the list out now, as the window would before its next frame.
    void layOut() { QMetaObject::invokeMethod(list.get(), "forceLayout"); }
    // The rows under the list's content item with this name.
    QList<QQuickItem *> rowsNamed(const QString &name) const
    {
        QList<QQuickItem *> found;
        for (QQuickItem *row : list->property("contentItem").value<QQuickItem *>()->childItems()) {
            if (row->objectName() == name)
                found << row;
        }
        return found;
    }

    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> list;
};

// Found by name: the row the list holds for it, or none when the list holds none (whatever rows
// it set aside still carry the name). Items of the list that are no rows are found as before,
// and so is a row whose place the model changed since the list last laid itself out.
TEST_P(ItemLookupTest, FindsOnlyTheRowsTheListHolds)
{
    QMetaObject::invokeMethod(list.get(), "positionViewAtEnd");
    layOut();
    QMetaObject::invokeMethod(list.get(), "positionViewAtBeginning");
    layOut();
    QQuickItem *content = window.contentItem();

    int setAside = 0;
    for (int i = 0; i < 200; ++i) {
        const QString name = QStringLiteral("row%1").arg(i);
        QQuickItem *held = listRowAt(list.get(), i);
        EXPECT_EQ(findItem(content, name), held) << name.toStdString();
        for (QQuickItem *row : rowsNamed(name)) {
            EXPECT_EQ(isSetAsideByItsView(row), row != held) << name.toStdString();
            setAside += row != held;
        }
    }
    // What this is about: the list did set rows aside under names it does not show.
    EXPECT_GT(setAside, 0);
    EXPECT_NE(findItem(content, QStringLiteral("listHeader")), nullptr);

    // A row moved by the model, before the list has taken the change in.
    QQuickItem *second = listRowAt(list.get(), 1);
    ASSERT_NE(second, nullptr);
    const QString secondName = second->objectName();
    ASSERT_TRUE(QMetaObject::invokeMethod(list.get(), "insertFirst",
                                          Q_ARG(QVariant, QStringLiteral("new"))));
    // The list still has it second, while the row's own index already says third.
    ASSERT_EQ(listRowAt(list.get(), 1), second);
    EXPECT_EQ(findItem(content, secondName), second);
    layOut();
    EXPECT_EQ(findItem(content, secondName), listRowAt(list.get(), 2));
}

// Rows that declare their index, and rows that read it from their context.
INSTANTIATE_TEST_SUITE_P(
    Rows, ItemLookupTest,
    ::testing::Values(
        "Item { required property int index; required property string name; objectName: name; "
        "width: 200; height: 40 }",
        "Item { objectName: model.name; width: 200; height: 40 }"));

// Whether a press can reach an item there, against where the window really delivers one: a
// click helper that pressed where this said yes while the window gave the press to nothing (the
// lower half of a grid's row while its panel still grows open) lost the click.
TEST(PressableTest, SaysWhereTheWindowHandsAPressToTheItem)
{
    // A panel 50 high clipping a row of 100 (its lower half hidden), a box in the panel clipping
    // a part that sticks out of it, and an item that overhangs a parent that does not clip.
    const QByteArray qml = R"(
import QtQuick
Item {
    width: 200; height: 200
    component Target: MouseArea { property int presses: 0; onPressed: ++presses }
    Item {
        objectName: "panel"
        y: 100; width: 200; height: 50
        clip: true
        Target {
            objectName: "row"
            width: 100; height: 100
        }
        Item {
            x: 100; width: 60; height: 40
            clip: true
            Target { objectName: "boxed"; x: 30; width: 100; height: 20 }
        }
    }
    Item {
        width: 50; height: 50
        Target { objectName: "overhang"; x: 60; width: 40; height: 40 }
    }
}
)";
    QQmlEngine engine;
    QQuickWindow window;
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/pressable-test.qml")));
    std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
    ASSERT_TRUE(root) << component.errorString().toStdString();
    root->setParentItem(window.contentItem());
    window.resize(200, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, eventWaitLimitMs));

    struct Case
    {
        const char *item;
        QPointF point;
        bool pressable;
    };
    const Case cases[] = {
        {"row", {50, 25}, true},      // in the panel's open part
        {"row", {50, 75}, false},     // under the panel's edge: where a row's middle was hidden
        {"boxed", {25, 10}, true},    // inside both clipping items
        {"boxed", {45, 10}, false},   // out of the box, though inside the panel
        {"overhang", {20, 20}, true}, // out of its parent, which does not clip
        {"row", {150, 25}, false},    // out of the row itself
    };
    for (const Case &c : cases) {
        QQuickItem *target = findItem(window.contentItem(), QString::fromLatin1(c.item));
        ASSERT_NE(target, nullptr) << c.item;
        EXPECT_EQ(isPressableAt(target, c.point), c.pressable)
            << c.item << " at " << c.point.x() << "," << c.point.y();
        const QPointF scene = target->mapToScene(c.point);
        const int before = target->property("presses").toInt();
        QTest::mouseClick(&window, Qt::LeftButton, {}, scene.toPoint());
        EXPECT_EQ(target->property("presses").toInt() - before, c.pressable ? 1 : 0)
            << "the window's delivery to " << c.item << " at " << c.point.x() << "," << c.point.y();
    }
    // The panel half out of the window: no user presses below the window's foot.
    QQuickItem *row = findItem(window.contentItem(), QStringLiteral("row"));
    root->setY(70);
    EXPECT_TRUE(isPressableAt(row, QPointF(50, 25)));
    EXPECT_FALSE(isPressableAt(row, QPointF(50, 40)));
}

} // namespace
} // namespace palomet::test
