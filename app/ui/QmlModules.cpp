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

#include "common/SymbolIcons.h"

#include <QCoreApplication>

// The screens name their icons by symbol; make those names resolve in every program that shows
// them, whatever the desktop's icon theme.
static void installScreenIcons()
{
    palomet::ui::installIconFallbacks();
}
Q_COREAPP_STARTUP_FUNCTION(installScreenIcons)
