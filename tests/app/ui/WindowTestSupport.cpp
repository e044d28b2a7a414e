#include "WindowTestSupport.h"

#include <QImage>

namespace palomet::test {

QQuickItem *findItem(QQuickItem *root, const QString &objectName)
{
    if (!root)
        return nullptr;
    if (root->objectName() == objectName)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, objectName))
            return found;
    }
    return nullptr;
}

void WindowTest::TearDown()
{
    m_app.reset();
    ModelTest::TearDown();
}

PalometApp &WindowTest::launch()
{
    m_app = std::make_unique<PalometApp>(environment());
    QObject::connect(m_app.get(), &PalometApp::startupFinished,
                     [this]() { m_startupFinished = true; });
    EXPECT_TRUE(m_app->load());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window()));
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
    while (!m_startupFinished && real.elapsed() < 10000) {
        settleEvents(5);
        clock->advance(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(m_startupFinished) << "the start-up task did not finish";
    settleEvents(20);
}

void WindowTest::click(QQuickItem *target)
{
    ASSERT_NE(target, nullptr);
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window(), Qt::LeftButton, {}, centre.toPoint());
    settleEvents(20);
}

void WindowTest::saveScreenshot(const QString &name)
{
    settleEvents(30);
    const QImage image = window()->grabWindow();
    const QString directory = QStringLiteral(PALOMET_SCREENSHOT_DIR);
    QDir().mkpath(directory);
    EXPECT_FALSE(image.isNull());
    image.save(directory + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace palomet::test
