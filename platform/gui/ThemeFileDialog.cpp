/*
 * Shows the Qt platform theme's file dialog and reports how it ended through a callback.
 * openFile() creates the theme's helper, fills in its options and connects its accept and reject
 * signals, and finish() then takes the helper down and calls the callback. A non-null m_helper
 * marks a dialog as open, so both members are set together and cleared together before the
 * callback runs.
 */
#include "ThemeFileDialog.h"

#include <QWindow>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformdialoghelper.h>
#include <qpa/qplatformtheme.h>

#include <utility>

namespace palomet {
namespace {

QPlatformTheme *currentPlatformTheme()
{
    return QGuiApplicationPrivate::platformTheme();
}

// "Images (*.png *.jpg)", as Qt's dialogs take a filter.
QString qtNameFilter(const PortalFileChooser::Filter &filter)
{
    return filter.label + QStringLiteral(" (") + filter.patterns.join(QLatin1Char(' ')) +
           QLatin1Char(')');
}

} // namespace

ThemeFileDialog::ThemeFileDialog() = default;

ThemeFileDialog::~ThemeFileDialog()
{
    if (m_helper) {
        // Disconnecting first keeps a signal raised by hide() from reaching finish() during
        // destruction. The pending callback is dropped uncalled.
        m_helper->disconnect();
        m_helper->hide();
        delete m_helper;
    }
}

bool ThemeFileDialog::isAvailable()
{
    QPlatformTheme *platformTheme = currentPlatformTheme();
    return platformTheme && platformTheme->usePlatformNativeDialog(QPlatformTheme::FileDialog);
}

void ThemeFileDialog::openFile(const PortalFileChooser::Request &request, QWindow *parent,
                               Done done)
{
    using Outcome = PortalFileChooser::Outcome;
    if (m_helper || !isAvailable()) {
        done({Outcome::unavailable, {}});
        return;
    }
    m_helper = static_cast<QPlatformFileDialogHelper *>(
        currentPlatformTheme()->createPlatformDialogHelper(QPlatformTheme::FileDialog));
    // The theme may claim native dialogs and still return no helper. m_done is not set yet, so the
    // callback is called directly here.
    if (!m_helper) {
        done({Outcome::unavailable, {}});
        return;
    }
    m_done = std::move(done);
    QSharedPointer<QFileDialogOptions> options = QFileDialogOptions::create();
    options->setWindowTitle(request.title);
    options->setFileMode(QFileDialogOptions::ExistingFile);
    options->setAcceptMode(QFileDialogOptions::AcceptOpen);
    QStringList filters;
    for (const PortalFileChooser::Filter &filter : request.filters)
        filters.append(qtNameFilter(filter));
    options->setNameFilters(filters);
    if (!filters.isEmpty())
        options->setInitiallySelectedNameFilter(filters.first());
    if (!request.folder.isEmpty())
        options->setInitialDirectory(QUrl::fromLocalFile(request.folder));
    m_helper->setOptions(options);
    // An accept without a selected file counts as a cancel; of several files the first is taken.
    QObject::connect(m_helper, &QPlatformDialogHelper::accept, m_helper, [this]() {
        const QList<QUrl> files = m_helper->selectedFiles();
        finish(files.isEmpty() ? PortalFileChooser::Result{Outcome::cancelled, {}}
                               : PortalFileChooser::Result{Outcome::chosen, files.first()});
    });
    QObject::connect(m_helper, &QPlatformDialogHelper::reject, m_helper, [this]() {
        finish({Outcome::cancelled, {}});
    });
    // On a refusal the callback runs before openFile() returns.
    if (!m_helper->show(Qt::Dialog, Qt::WindowModal, parent))
        finish({Outcome::unavailable, {}});
}

// Both members are emptied before the callback is called, so a second signal finds no helper and
// returns, and the callback can open another dialog at once. Nothing of this object is touched
// after the callback.
void ThemeFileDialog::finish(PortalFileChooser::Result result)
{
    QPlatformFileDialogHelper *helper = std::exchange(m_helper, nullptr);
    if (!helper)
        return;
    helper->disconnect();
    helper->hide();
    // The helper is still on the stack of the signal that ends it.
    helper->deleteLater();
    if (Done done = std::exchange(m_done, nullptr))
        done(std::move(result));
}

} // namespace palomet
