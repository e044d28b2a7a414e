// The two switches of the notifications section about Palomet's life without its window, used as
// a person uses them: clicked in the settings window, stored at once.
#include "WindowTestSupport.h"

#include "AutostartEntry.h"
#include "PalometApp.h"
#include "TrayEntry.h"
#include "settings/BackgroundSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

namespace palomet {
namespace {

// Checks each switch twice: by what its row shows and by what the click leaves behind, a settings
// value for one and an autostart file for the other. The constructor prepares an autostart entry
// under the test's own directory. A test may then change that entry or its file before
// openSettings() launches the application and finds the settings window. The row helpers search
// that window, so they work only after openSettings(), while stored() and autostartFile() look at
// the results without going through the window.
class BackgroundSettingsTest : public test::WindowTest
{
protected:
    BackgroundSettingsTest()
    {
        autostart = std::make_shared<AutostartEntry>(
            dir.filePath(QStringLiteral("config/autostart")),
            QStringLiteral("com.corvane.Palomet.desktop"), QStringLiteral("palomet --background"));
        // Captures this and not the pointer, so the member is read when the hook runs. A test can
        // still reset autostart before launching.
        adjustEnvironment = [this](PMAppEnvironment &env) { env.autostart = autostart; };
    }

    void openSettings()
    {
        launch();
        waitForStartup();
        QMetaObject::invokeMethod(window(), "openSettings");
        m_settings = window()->findChild<QQuickWindow *>(QStringLiteral("settingsWindow"));
        ASSERT_NE(m_settings, nullptr);
        // clickRow() does not scroll, so the window has to be tall enough for the rows to lie
        // inside it.
        m_settings->resize(680, 1700);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_settings, test::eventWaitLimitMs));
        test::settleEvents(30);
    }
    void reopenSettings()
    {
        m_settings->close();
        // Without this wait, the exposure check below could be met by the window that has not
        // closed yet. The same m_settings pointer is used again afterwards, so closing must only
        // hide the window.
        ASSERT_TRUE(test::runUntil([&] { return !m_settings->isVisible(); }));
        QMetaObject::invokeMethod(window(), "openSettings");
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_settings, test::eventWaitLimitMs));
        test::settleEvents(20);
    }
    QQuickItem *row(const QString &name) { return test::findItem(m_settings->contentItem(), name); }
    // There is no null check, so ask only for a row that exists.
    bool isOn(const QString &name) { return row(name)->property("checked").toBool(); }
    void clickRow(const QString &name)
    {
        QQuickItem *target = row(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        ASSERT_TRUE(target->isVisible()) << name.toStdString();
        // The click goes to the window, so the row's centre is turned into scene coordinates: a
        // 600 by 40 row at (20, 100) is clicked at (320, 120).
        const QPointF centre =
            target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(m_settings, Qt::LeftButton, {}, centre.toPoint());
        test::settleEvents(20);
    }
    QVariant stored(const char *key)
    {
        QSettings file(defaults->filePath(), QSettings::IniFormat);
        // A key that was never written gives an invalid QVariant, which equals neither "true" nor
        // "false", so the tests notice a missing value.
        return file.value(QLatin1String(key));
    }
    QByteArray autostartFile()
    {
        QFile file(autostart->filePath());
        // A missing file and an empty one both give empty bytes. Tests for absence therefore use
        // QFileInfo::exists().
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::shared_ptr<AutostartEntry> autostart;
    // Not owned: it is a child of the main window, and null until openSettings() has found it.
    QQuickWindow *m_settings = nullptr;
};

TEST_F(BackgroundSettingsTest, KeepRunningIsOnUntilSwitchedOffAndStoredAtOnce)
{
    openSettings();
    const QString keep = QStringLiteral("keepRunningToggle");
    ASSERT_NE(row(keep), nullptr);
    EXPECT_EQ(row(keep)->property("text").toString(),
              QStringLiteral("Keep running when the window is closed"));
    EXPECT_TRUE(isOn(keep));
    EXPECT_TRUE(app().keepsRunningWhenClosed());
    EXPECT_TRUE(app().tray()->isWanted());

    clickRow(keep);
    EXPECT_FALSE(isOn(keep));
    EXPECT_EQ(stored(PalometApp::keepRunningKey), QVariant(QStringLiteral("false")));
    EXPECT_FALSE(app().keepsRunningWhenClosed());
    // No tray entry for an application that ends with its window.
    EXPECT_FALSE(app().tray()->isWanted());
    clickRow(keep);
    EXPECT_TRUE(isOn(keep));
    EXPECT_EQ(stored(PalometApp::keepRunningKey), QVariant(QStringLiteral("true")));
}

TEST_F(BackgroundSettingsTest, StartAtLoginWritesAndRemovesTheAutostartEntry)
{
    openSettings();
    const QString login = QStringLiteral("startAtLoginToggle");
    ASSERT_NE(row(login), nullptr);
    EXPECT_EQ(row(login)->property("text").toString(), QStringLiteral("Start Palomet at login"));
    EXPECT_FALSE(isOn(login));
    EXPECT_FALSE(QFileInfo::exists(autostart->filePath()));

    clickRow(login);
    EXPECT_TRUE(isOn(login));
    // The line breaks on both sides make this match a whole line, so a TryExec line or extra
    // arguments would not pass.
    EXPECT_TRUE(autostartFile().contains("\nExec=palomet --background\n"));
    clickRow(login);
    EXPECT_FALSE(isOn(login));
    EXPECT_FALSE(QFileInfo::exists(autostart->filePath()));
}

TEST_F(BackgroundSettingsTest, ADamagedEntryShowsOffAndIsReplacedOnlyWhenSwitched)
{
    // QFile does not create missing folders, so the directory has to be there before the file is
    // opened.
    QDir().mkpath(QFileInfo(autostart->filePath()).path());
    {
        // The inner scope closes the file, which puts the bytes on disk before the application
        // starts.
        QFile file(autostart->filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a desktop entry");
    }
    openSettings();
    const QString login = QStringLiteral("startAtLoginToggle");
    EXPECT_FALSE(isOn(login));
    // Opening the settings again reads it again and still leaves it alone.
    reopenSettings();
    EXPECT_EQ(autostartFile(), QByteArray("not a desktop entry"));

    clickRow(login);
    EXPECT_TRUE(isOn(login));
    // Comparing the whole file shows that nothing of the damaged text is left.
    EXPECT_EQ(autostartFile(), autostart->contents());

    // Switched off elsewhere (a tweak tool): the window shows it when it opens next.
    {
        QFile file(autostart->filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file stays in place with its Exec line, so here off does not mean that the entry is
        // missing.
        file.write("[Desktop Entry]\nExec=palomet --background\nX-GNOME-Autostart-enabled=false\n");
    }
    reopenSettings();
    EXPECT_FALSE(isOn(login));
}

TEST_F(BackgroundSettingsTest, WithoutAnAutostartEntryTheSwitchIsNotOffered)
{
    // This has to come before openSettings(), which launches the application with the environment.
    autostart.reset();
    openSettings();
    // The row is still found in the item tree; it is hidden, not left out.
    EXPECT_FALSE(row(QStringLiteral("startAtLoginToggle"))->isVisible());
    EXPECT_TRUE(row(QStringLiteral("keepRunningToggle"))->isVisible());
}

} // namespace
} // namespace palomet
