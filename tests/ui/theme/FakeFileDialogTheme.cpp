// Stands in for a desktop's Qt platform theme that has a file dialog of its own. What the dialog
// is asked to show goes to the application's property "fakeThemeShown"; it answers as the
// property "fakeThemeAnswer" says: a file address, "cancel", or "refuse" (it will not show).
// With "fakeThemeWithoutDialog" set, the theme offers no dialog.
#include <QGuiApplication>
#include <QTimer>
#include <QVariant>
#include <qpa/qplatformdialoghelper.h>
#include <qpa/qplatformtheme.h>
#include <qpa/qplatformthemeplugin.h>

namespace {

class FakeFileDialog : public QPlatformFileDialogHelper
{
public:
    bool show(Qt::WindowFlags, Qt::WindowModality modality, QWindow *parent) override
    {
        const QSharedPointer<QFileDialogOptions> asked = options();
        qApp->setProperty("fakeThemeShown",
                          QVariantMap{{QStringLiteral("title"), asked->windowTitle()},
                                      {QStringLiteral("filters"), asked->nameFilters()},
                                      {QStringLiteral("folder"), asked->initialDirectory()},
                                      {QStringLiteral("oneExistingFile"),
                                       asked->fileMode() == QFileDialogOptions::ExistingFile},
                                      {QStringLiteral("modal"), modality != Qt::NonModal},
                                      {QStringLiteral("hasParent"), parent != nullptr}});
        const QString answer = qApp->property("fakeThemeAnswer").toString();
        if (answer == QLatin1String("refuse"))
            return false;
        // A real dialog answers from the event loop, after show() has returned.
        QTimer::singleShot(0, this, [this, answer]() {
            if (answer == QLatin1String("cancel")) {
                Q_EMIT reject();
            } else {
                m_selected = {QUrl(answer)};
                Q_EMIT accept();
            }
        });
        return true;
    }
    void exec() override {}
    void hide() override {}
    bool defaultNameFilterDisables() const override { return false; }
    void setDirectory(const QUrl &) override {}
    QUrl directory() const override { return {}; }
    void selectFile(const QUrl &) override {}
    QList<QUrl> selectedFiles() const override { return m_selected; }
    void setFilter() override {}
    void selectNameFilter(const QString &) override {}
    QString selectedNameFilter() const override { return {}; }

private:
    QList<QUrl> m_selected;
};

class FakeTheme : public QPlatformTheme
{
public:
    bool usePlatformNativeDialog(DialogType type) const override
    {
        return type == FileDialog && !qApp->property("fakeThemeWithoutDialog").toBool();
    }
    QPlatformDialogHelper *createPlatformDialogHelper(DialogType type) const override
    {
        return type == FileDialog ? new FakeFileDialog : nullptr;
    }
};

} // namespace

class FakeFileDialogThemePlugin : public QPlatformThemePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QPlatformThemeFactoryInterface_iid FILE "fake-file-dialog-theme.json")
public:
    QPlatformTheme *create(const QString &key, const QStringList &) override
    {
        return key == QLatin1String("palomet-fake-theme") ? new FakeTheme : nullptr;
    }
};

#include "FakeFileDialogTheme.moc"
