#pragma once

// The fixture of UI tests: the real application window (PalometApp) over the model fixture's
// temporary directories, virtual clock and scripted client factory.

#include "ModelTestSupport.h"

#include "PalometApp.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace palomet::test {

// The first item under `root` (depth first) with this object name.
QQuickItem *findItem(QQuickItem *root, const QString &objectName);

class WindowTest : public ModelTest
{
protected:
    void TearDown() override;

    // Makes the application and loads its window; the start-up task runs after the first frame.
    PalometApp &launch();
    PalometApp &app() { return *m_app; }
    QQuickWindow *window() { return m_app->window(); }
    QQuickItem *item(const QString &objectName)
    {
        return findItem(window()->contentItem(), objectName);
    }
    // The view the root view shows now.
    QString currentViewName();
    // Waits (real time, virtual time moving) until the start-up task has finished.
    void waitForStartup();
    // Clicks the middle of the item.
    void click(QQuickItem *target);
    // Renders the window and saves it as <build>/screenshots/<name>.png for people to look at.
    void saveScreenshot(const QString &name);

private:
    std::unique_ptr<PalometApp> m_app;
    bool m_startupFinished = false;
};

} // namespace palomet::test
