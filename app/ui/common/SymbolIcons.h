#pragma once

#include <QList>
#include <QString>

// The one table from the screens' symbol names to freedesktop icon-theme names. The screens name
// symbols as the designs do ("square.and.pencil"); QML asks this table for the theme name and
// sets it as icon.name, and keeps the symbol name on the item for tests. Where the Breeze theme
// (our fallback theme) has no fitting icon, the table names one of our own SVGs, found through
// the icon fallback search path that installIconFallbacks() sets.
namespace palomet::ui {

struct SymbolIcon
{
    QString symbol;   // the design's symbol name
    QString iconName; // the freedesktop icon-theme name
    bool bundled;     // true: our own SVG, not from the theme
};

// Every symbol the screens use.
const QList<SymbolIcon> &symbolIconTable();

// The icon-theme name for a symbol; "image-missing" for a symbol the table does not know.
QString iconNameForSymbol(const QString &symbol);

// The resource folder that holds the bundled SVGs, named <iconName>.svg.
QString bundledIconDirectory();

// Makes icon names resolve on any desktop: Breeze (Breeze Dark on a dark palette) becomes the
// fallback theme (and the theme when the desktop names none), and the bundled SVGs join the
// fallback search path. Needs a QGuiApplication; call once at start-up.
void installIconFallbacks();

} // namespace palomet::ui
