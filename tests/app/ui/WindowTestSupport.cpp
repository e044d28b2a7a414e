/*
 * Looks up named items in a live Qt Quick window, passing over rows a list has set aside, and
 * starts, clicks and captures the application's window for UI tests. A lookup descends depth first
 * and, where it crosses a list's content item, checks the matching row against what the view says
 * it holds. Window tests call launch() first, as the other window helpers use the application it
 * makes, and waitForStartup() waits for a flag that launch() connects. Clicks, screenshots and
 * hosted views let events settle, so that what is read next reflects them.
 */
#include "WindowTestSupport.h"

#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QRawFont>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <optional>

namespace palomet::test {

namespace {

// The ListView or GridView whose content item `content` is, if it is one. Asked of every item
// searched, the web view's own among them: those come from a library built without run-time
// type information, whose types the sanitizer's check of dynamic types cannot read (it takes
// them for corrupt objects).
__attribute__((no_sanitize("vptr"))) QQuickItem *itemViewOf(QQuickItem *content)
{
    QQuickItem *view = content ? content->parentItem() : nullptr;
    // Matched by class name through the meta-object, which needs no private Qt header.
    if (!view || !view->inherits("QQuickItemView"))
        return nullptr;
    // A view can have other direct children, so being its child is not enough: it must name this
    // very item as its content item.
    return view->property("contentItem").value<QQuickItem *>() == content ? view : nullptr;
}

// Calls the view's itemAtIndex by name. The result stays null when the view has no item for the
// index or the call fails.
QQuickItem *heldAt(QQuickItem *view, int index)
{
    QQuickItem *held = nullptr;
    QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, held),
                              Q_ARG(int, index));
    return held;
}

// The model index a row of a list was made for: declared by the row, or held by the model's
// item the row was made in; -1 for the list's other items (header, footer, sections).
int rowIndex(QQuickItem *item)
{
    QVariant index = item->property("index");
    if (!index.isValid()) {
        QQmlContext *own = qmlContext(item);
        QQmlContext *made = own ? own->parentContext() : nullptr;
        QObject *modelItem = made ? made->contextObject() : nullptr;
        // The class check keeps an unrelated context object that happens to have an index from
        // passing for a row's.
        if (modelItem && modelItem->inherits("QQmlDelegateModelItem"))
            index = modelItem->property("index");
    }
    return index.isValid() ? index.toInt() : -1;
}

// Whether the view holds this row. Its own index names it, unless the model changed since the
// view last laid itself out: then the rows the view holds are looked through, once (`held`).
bool heldByView(QQuickItem *view, QQuickItem *row, int index,
                std::optional<QSet<QQuickItem *>> &held)
{
    // The usual case costs one call. After an insert at the front, a row still held at 1 already
    // says 2: this check misses and the scan below finds it at 1.
    if (heldAt(view, index) == row)
        return true;
    if (!held) {
        // Filled in before the loop, so that even a view holding nothing is scanned only once for
        // all rows sharing this set.
        held.emplace();
        const int count = view->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            if (QQuickItem *item = heldAt(view, i))
                held->insert(item);
        }
    }
    return held->contains(row);
}

// An item without an index cannot be judged and so counts as held, which keeps headers and footers
// findable.
bool setAside(QQuickItem *view, QQuickItem *item, std::optional<QSet<QQuickItem *>> &held)
{
    const int index = rowIndex(item);
    return index >= 0 && !heldByView(view, item, index, held);
}

} // namespace

bool isSetAsideByItsView(QQuickItem *item)
{
    // Only a direct child of the content item can be a row; for an item deeper inside a row this
    // normally answers false.
    QQuickItem *view = itemViewOf(item ? item->parentItem() : nullptr);
    std::optional<QSet<QQuickItem *>> held;
    return view && setAside(view, item, held);
}

bool isPressableAt(QQuickItem *item, QPointF point)
{
    QQuickWindow *window = item ? item->window() : nullptr;
    if (!window)
        return false;
    const QPointF scene = item->mapToScene(point);
    // The point is tested in the item's own coordinates, the window's bounds in scene coordinates.
    if (!item->contains(point) || !QRectF(QPointF(0, 0), QSizeF(window->size())).contains(scene))
        return false;
    // Each clipping ancestor is asked in its own coordinates. In a row 100 high at the top of a
    // clipping panel 50 high, a point at y 75 lies outside the panel and is refused; without the
    // clip it would pass.
    for (QQuickItem *above = item->parentItem(); above; above = above->parentItem()) {
        if (above->clip() && !above->contains(above->mapFromScene(scene)))
            return false;
    }
    return true;
}

QQuickItem *findItem(QQuickItem *root, const QString &objectName)
{
    if (!root)
        return nullptr;
    // The root is returned unchecked: whether it is a set-aside row is decided one level up, where
    // its view is known.
    if (root->objectName() == objectName)
        return root;
    QQuickItem *view = itemViewOf(root);
    std::optional<QSet<QQuickItem *>> held;
    for (QQuickItem *child : root->childItems()) {
        QQuickItem *found = findItem(child, objectName);
        // The view is asked only after a name matched, which spares the check for other rows. A
        // match anywhere inside a set-aside row is dropped with that row, and the search goes on
        // with the next sibling.
        if (found && !(view && setAside(view, child, held)))
            return found;
    }
    return nullptr;
}

QQuickItem *findItemInWindow(QQuickWindow *window, const QString &objectName)
{
    if (!window)
        return nullptr;
    // Popups show their items under the window's overlay, a child of the content item's parent.
    QQuickItem *root = window->contentItem();
    if (QQuickItem *found = findItem(root, objectName))
        return found;
    for (QQuickItem *sibling :
         root->parentItem() ? root->parentItem()->childItems() : QList<QQuickItem *>{}) {
        if (sibling == root)
            continue;
        if (QQuickItem *found = findItem(sibling, objectName))
            return found;
    }
    return nullptr;
}

// Lays the text out afresh in a document of its own, so the result depends on the item's text and
// font, not on its width or what is painted.
QList<std::pair<QString, qsizetype>> richTextGlyphRuns(QQuickItem *text)
{
    QTextDocument doc;
    doc.setDefaultFont(text->property("font").value<QFont>());
    doc.setHtml(text->property("text").toString());
    QList<std::pair<QString, qsizetype>> runs;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        QTextLayout layout(block.text(), doc.defaultFont());
        // Carries over the character formats of the markup; without them each run would be shaped
        // in the default font.
        layout.setFormats(block.textFormats());
        layout.beginLayout();
        // Lines must be created before glyph runs exist. No width is set, so nothing wraps to the
        // item's size.
        while (layout.createLine().isValid()) {
        }
        layout.endLayout();
        for (const QGlyphRun &run : layout.glyphRuns())
            runs.append({run.rawFont().familyName(), run.glyphIndexes().size()});
    }
    return runs;
}

qsizetype colourEmojiGlyphs(QQuickItem *text, qsizetype *others)
{
    qsizetype colour = 0;
    qsizetype rest = 0;
    // Sums glyphs, not runs: an emoji run of 2 and text runs of 5 and 3 give 2 and 8.
    for (const auto &[family, glyphs] : richTextGlyphRuns(text))
        (family == QLatin1String("Noto Color Emoji") ? colour : rest) += glyphs;
    if (others)
        *others = rest;
    return colour;
}

bool showsVividRed(const QImage &windowImage, QQuickItem *item)
{
    const qreal scale = windowImage.devicePixelRatio();
    // The box is in logical pixels, rounded outwards and cut to the image, so that no pixel
    // outside it is read.
    const QRect box =
        item->mapRectToScene(QRectF(0, 0, item->width(), item->height()))
            .toAlignedRect()
            .intersected(QRect(QPoint(0, 0), windowImage.deviceIndependentSize().toSize()));
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            // Logical to device pixels: at a ratio of 2, x 10 reads column 20.
            const QColor c = windowImage.pixelColor((QPointF(x, y) * scale).toPoint());
            // All three limits must hold: (200, 60, 60) counts, (200, 100, 60) does not.
            if (c.red() > 190 && c.green() < 90 && c.blue() < 90)
                return true;
        }
    }
    return false;
}

QString saveWindowScreenshot(QQuickWindow *window, const QString &name)
{
    settleEvents(30);
    const QImage image = window->grabWindow();
    const QString directory = QStringLiteral(PALOMET_SCREENSHOT_DIR);
    QDir().mkpath(directory);
    EXPECT_FALSE(image.isNull());
    const QString path = directory + QLatin1Char('/') + name + QStringLiteral(".png");
    image.save(path);
    return path;
}

QString decodeQrCode(const QString &imagePath)
{
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"),
               {QStringLiteral("--quiet"), QStringLiteral("--raw"), imagePath});
    // A zbarimg that cannot start or runs too long gives the same empty text as an image without a
    // code.
    if (!zbar.waitForFinished(test::eventWaitLimitMs))
        return {};
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

ViewHost::ViewHost(QQmlEngine *engine, const QString &module, const QString &type,
                   PMAppModel *appModel, const QString &extraBindings)
{
    // The extra bindings land inside the view's braces, so "pageCount: 1" sets a property of the
    // view itself. The three arguments are filled in one pass, so a percent sign in one is not
    // taken for a placeholder.
    const QString qml = QStringLiteral("import QtQuick\nimport QtQuick.Controls\n"
                                       "import Palomet.App\nimport %1\n"
                                       "ApplicationWindow {\n"
                                       "    id: host\n"
                                       "    width: 1120; height: 740; visible: true\n"
                                       "    required property PMAppModel appModel\n"
                                       "    %2 { objectName: \"view\"; anchors.fill: parent;\n"
                                       "        appModel: host.appModel\n %3 }\n"
                                       "}\n")
                            .arg(module, type, extraBindings);
    QQmlComponent component(engine);
    component.setData(qml.toUtf8(), QUrl(QStringLiteral("qrc:/tests/ViewHost.qml")));
    // appModel is a required property, so it has to be given at creation; setting it afterwards
    // would be too late.
    QObject *object = component.createWithInitialProperties(
        {{QStringLiteral("appModel"), QVariant::fromValue(appModel)}});
    EXPECT_TRUE(object) << component.errorString().toStdString();
    // Takes ownership of the window. If creation failed this stays null, and item() then finds
    // nothing.
    m_window.reset(qobject_cast<QQuickWindow *>(object));
    if (m_window) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get(), test::eventWaitLimitMs));
    }
    settleEvents(20);
}

ViewHost::~ViewHost() = default;

void WindowTest::TearDown()
{
    // The application goes before the fixture's own teardown, as it was built on the fixture's
    // environment.
    m_app.reset();
    ModelTest::TearDown();
}

PalometApp &WindowTest::launch()
{
    m_app = std::make_unique<PalometApp>(environment());
    // Connected before load(), so that the signal cannot be missed.
    QObject::connect(m_app.get(), &PalometApp::startupFinished,
                     [this]() { m_startupFinished = true; });
    EXPECT_TRUE(m_app->load());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window(), test::eventWaitLimitMs));
    return *m_app;
}

QString WindowTest::currentViewName()
{
    QQuickItem *content = item(QStringLiteral("contentView"));
    if (!content)
        return QStringLiteral("<no content view>");
    auto *view = content->property("currentView").value<QQuickItem *>();
    return view ? view->objectName() : QStringLiteral("<none>");
}

void WindowTest::waitForStartup()
{
    QElapsedTimer real;
    real.start();
    // Real time bounds the wait while each round moves the virtual clock by 100 ms, letting work
    // that waits on that clock come due.
    while (!m_startupFinished && real.elapsed() < eventWaitLimitMs) {
        settleEvents(5);
        clock->advance(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(m_startupFinished) << "the start-up task did not finish";
    settleEvents(20);
}

void WindowTest::click(QQuickItem *target)
{
    // A failed assertion leaves only this helper; the calling test carries on.
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(target->isVisible());
    // Scene coordinates match those of the item's own window, which is where the press is sent, so
    // items in a ViewHost can be clicked too.
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(target->window(), Qt::LeftButton, {}, centre.toPoint());
    settleEvents(20);
}

QString WindowTest::saveScreenshot(const QString &name)
{
    return saveWindowScreenshot(window(), name);
}

// Setting a role without naming a group covers active, inactive and disabled alike. Roles not
// listed keep the default palette's colours.
QPalette darkDesktopPalette()
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2e));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
    dark.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x36));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3d));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::PlaceholderText, QColor(0x99, 0x99, 0x99));
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    dark.setColor(QPalette::HighlightedText, QColor(0xff, 0xff, 0xff));
    return dark;
}

} // namespace palomet::test
