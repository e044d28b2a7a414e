// The file chooser on a desktop whose platform theme has a file dialog and whose portal has
// none: the theme's dialog is shown with the chooser's title, filters and folder, and its answer
// is the chooser's; a theme without one, or one that will not show it, leaves the choice to
// Palomet's own chooser.
#include "common/FileChooser.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace palomet::ui {
namespace {

class ThemeFileDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qApp->setProperty("fakeThemeShown", QVariant());
        qApp->setProperty("fakeThemeWithoutDialog", false);
        FileChooser::rememberFolder(m_folder.path());
        m_chooser.setTitle(QStringLiteral("Choose a file to send"));
        m_chooser.setNameFilters(
            {QStringLiteral("Images (*.png *.jpg)"), QStringLiteral("All files (*)")});
    }
    // Opens the chooser with the dialog answering `answer`; the signal it ends with.
    QString openAnswering(const QString &answer)
    {
        qApp->setProperty("fakeThemeAnswer", answer);
        QSignalSpy chosen(&m_chooser, &FileChooser::chosen);
        QSignalSpy cancelled(&m_chooser, &FileChooser::cancelled);
        QSignalSpy own(&m_chooser, &FileChooser::ownChooserNeeded);
        m_chooser.open(nullptr);
        for (int i = 0; i < 100 && chosen.isEmpty() && cancelled.isEmpty() && own.isEmpty(); ++i)
            chosen.wait(50);
        EXPECT_FALSE(m_chooser.isBusy());
        if (!chosen.isEmpty())
            return chosen.first().first().toUrl().toString();
        if (!cancelled.isEmpty())
            return QStringLiteral("cancelled");
        if (!own.isEmpty())
            return QStringLiteral("own chooser");
        return QStringLiteral("nothing");
    }
    QVariantMap shown() const { return qApp->property("fakeThemeShown").toMap(); }

    QTemporaryDir m_folder;
    FileChooser m_chooser;
};

TEST_F(ThemeFileDialogTest, TheThemesDialogIsAskedAsTheChooserIsAndItsAnswerIsTheChoice)
{
    const QString picked =
        QUrl::fromLocalFile(m_folder.filePath(QStringLiteral("a.png"))).toString();
    EXPECT_EQ(openAnswering(picked), picked);
    const QVariantMap asked = shown();
    EXPECT_EQ(asked.value(QStringLiteral("title")).toString(),
              QStringLiteral("Choose a file to send"));
    EXPECT_EQ(
        asked.value(QStringLiteral("filters")).toStringList(),
        (QStringList{QStringLiteral("Images (*.png *.jpg)"), QStringLiteral("All files (*)")}));
    EXPECT_EQ(asked.value(QStringLiteral("folder")).toUrl(), QUrl::fromLocalFile(m_folder.path()));
    EXPECT_TRUE(asked.value(QStringLiteral("oneExistingFile")).toBool());
    EXPECT_TRUE(asked.value(QStringLiteral("modal")).toBool());

    EXPECT_EQ(openAnswering(QStringLiteral("cancel")), QStringLiteral("cancelled"));
}

TEST_F(ThemeFileDialogTest, WithoutTheThemesDialogPalometsOwnChooserShows)
{
    EXPECT_EQ(openAnswering(QStringLiteral("refuse")), QStringLiteral("own chooser"));

    qApp->setProperty("fakeThemeShown", QVariant());
    qApp->setProperty("fakeThemeWithoutDialog", true);
    EXPECT_EQ(openAnswering(QStringLiteral("cancel")), QStringLiteral("own chooser"));
    EXPECT_TRUE(shown().isEmpty());
}

} // namespace
} // namespace palomet::ui
