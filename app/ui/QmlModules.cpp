// The application's QML modules are static plugins: each program that shows the screens links
// this file, which makes their types and files known to every QML engine of the process.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Palomet_AppPlugin)
Q_IMPORT_QML_PLUGIN(Palomet_RulesPlugin)
Q_IMPORT_QML_PLUGIN(Palomet_CommonPlugin)
Q_IMPORT_QML_PLUGIN(Palomet_OnboardingPlugin)
Q_IMPORT_QML_PLUGIN(Palomet_ConversationsPlugin)
Q_IMPORT_QML_PLUGIN(Palomet_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Palomet_DemoPlugin)
Q_IMPORT_QML_PLUGIN(Palomet_ShellPlugin)

#include "common/ReturnPressesButtons.h"
#include "common/SymbolIcons.h"

#include <QCoreApplication>
#include <QGuiApplication>

// The screens name their icons by symbol; make those names resolve in every program that shows
// them, whatever the desktop's icon theme. A program can link the screens and still make a plain
// QCoreApplication (a benchmark's parent process, a command-line helper): it has no palette to
// read and shows no icons.
static void installScreenIcons()
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        palomet::ui::installIconFallbacks();
        palomet::ui::ReturnPressesButtons::install(QCoreApplication::instance());
    }
}
Q_COREAPP_STARTUP_FUNCTION(installScreenIcons)
