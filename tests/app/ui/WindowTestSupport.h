#pragma once

// The fixture of UI tests: the real application window (PalometApp) over the model fixture's
// temporary directories, virtual clock and scripted client factory.

#include "ModelTestSupport.h"

#include "PalometApp.h"

#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace palomet::test {

// Whether `item` is a row its ListView or GridView no longer holds: one set aside for reuse, or
// one made ahead and let go. The list leaves such a row in its content item, undrawn yet
// visible by its flag, with the name and place of what it showed last. A row is told by its
// index, declared or given by the list's model; one that knows no index counts as held.
bool isSetAsideByItsView(QQuickItem *item);
// Whether a press at `point` (in the item's coordinates) reaches the item: inside the item, its
// window and every item above it that clips its children. The window hands a press on to no child
// of a clipping item outside that item, whatever lies under the point: the part of a row
// scrolled or grown out of view is not there for the mouse.
bool isPressableAt(QQuickItem *item, QPointF point);
// The first item under `root` (depth first) with this object name, among the rows of a list
// only the ones it holds.
QQuickItem *findItem(QQuickItem *root, const QString &objectName);
// The same among the items of every open popup of the window as well.
QQuickItem *findItemInWindow(QQuickWindow *window, const QString &objectName);

// The glyph runs a Text or TextEdit item draws for its rich text, in its font, as the text
// document shapes each paragraph: (font family, glyphs) per run.
QList<std::pair<QString, qsizetype>> richTextGlyphRuns(QQuickItem *text);
// The glyphs of those runs in the colour emoji font; `others` gets the count of all the rest.
qsizetype colourEmojiGlyphs(QQuickItem *text, qsizetype *others = nullptr);
// Whether a pixel of the item's area in the window's image is a vivid red (a colour emoji's red
// heart; no text colour of either palette is one).
bool showsVividRed(const QImage &windowImage, QQuickItem *item);

// Renders the window and saves it as <build>/screenshots/<name>.png for people to look at;
// returns the file's path.
QString saveWindowScreenshot(QQuickWindow *window, const QString &name);
// The text of the QR code in an image file, as zbarimg reads it; empty when it finds none.
QString decodeQrCode(const QString &imagePath);

// A dark desktop palette, as a dark Plasma or GNOME theme hands the application.
QPalette darkDesktopPalette();

// A model whose published state a test sets directly, for views shown on their own.
class ScreenStateModel : public PMAppModel
{
public:
    using PMAppModel::PMAppModel;
    using PMAppModel::setConnectionStatusText;
    using PMAppModel::setConversations;
    using PMAppModel::setErrorMessage;
    using PMAppModel::setGaiaPairingEmoji;
    using PMAppModel::setIsGaiaPairing;
    using PMAppModel::setPairingQRCodeURL;
    using PMAppModel::setPairingStatusText;
    using PMAppModel::setSelectedConversationID;
};

// One view of the application's QML modules on its own, filling a window of the main window's
// size: `type` from `module`, given `appModel`, reached as the item named "view".
class ViewHost
{
public:
    ViewHost(QQmlEngine *engine, const QString &module, const QString &type, PMAppModel *appModel,
             const QString &extraBindings = {});
    ~ViewHost();

    QQuickWindow *window() const { return m_window.get(); }
    QQuickItem *view() const { return item(QStringLiteral("view")); }
    QQuickItem *item(const QString &objectName) const
    {
        return findItemInWindow(m_window.get(), objectName);
    }

private:
    std::unique_ptr<QQuickWindow> m_window;
};

class WindowTest : public ModelTest
{
protected:
    void TearDown() override;

    // Makes the application and loads its window; the start-up task runs after the first frame.
    PalometApp &launch();
    PalometApp &app() { return *m_app; }
    bool hasApp() const { return m_app != nullptr; }
    // Destroys the application as the end of main() does.
    void endApp() { m_app.reset(); }
    QQuickWindow *window() { return m_app->window(); }
    QQuickItem *item(const QString &objectName) { return findItemInWindow(window(), objectName); }
    // The view the root view shows now.
    QString currentViewName();
    // Waits (real time, virtual time moving) until the start-up task has finished.
    void waitForStartup();
    // Clicks the middle of the item (in whichever window shows it).
    void click(QQuickItem *target);
    // Renders the window and saves it as <build>/screenshots/<name>.png for people to look at;
    // returns the file's path.
    QString saveScreenshot(const QString &name);

private:
    std::unique_ptr<PalometApp> m_app;
    bool m_startupFinished = false;
};

// A window test run twice: in the desktop's light colours and in a dark desktop's.
class LightAndDarkWindowTest : public WindowTest, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        m_desktop = QGuiApplication::palette();
        if (dark())
            QGuiApplication::setPalette(darkDesktopPalette());
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        QGuiApplication::setPalette(m_desktop);
    }
    bool dark() const { return GetParam(); }
    QString shade() const { return dark() ? QStringLiteral("dark") : QStringLiteral("light"); }

private:
    QPalette m_desktop;
};

} // namespace palomet::test
