/*
 * Translates the screens' symbol names into icon-theme names and prepares Qt's icon lookup so that
 * those names resolve. One constant table feeds the name lookup, which only returns a string and
 * never checks that an icon exists. The start-up function sets the global QIcon search paths and
 * themes, so it has to run before icons are expected to resolve through the fallbacks.
 */
#include "SymbolIcons.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QStandardPaths>

// Resource initialisation must name the resource outside any namespace.
static void initBundledIcons()
{
    // Registers the resource by hand, as Qt needs when resources are linked from a static library;
    // the linker may otherwise drop them. The argument is the resource's base name, so the two
    // must stay the same.
    Q_INIT_RESOURCE(palomet_icons);
}

namespace palomet::ui {

const QList<SymbolIcon> &symbolIconTable()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // Symbols are unique but icon names are not: "photo.fill" and "photo.on.rectangle.angled" both
    // give "folder-pictures", so an icon name can't be mapped back to one symbol. A row marked
    // true needs an SVG of exactly that name in bundledIconDirectory().
    static const QList<SymbolIcon> table{
        // Conversation list and view.
        {QStringLiteral("square.and.pencil"), QStringLiteral("document-edit"), false},
        {QStringLiteral("ellipsis.circle"), QStringLiteral("overflow-menu"), false},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh"), false},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("download"), false},
        // Composer.
        {QStringLiteral("plus"), QStringLiteral("list-add"), false},
        {QStringLiteral("xmark"), QStringLiteral("palomet-xmark"), true},
        {QStringLiteral("arrow.up"), QStringLiteral("arrow-up"), false},
        {QStringLiteral("mic.fill"), QStringLiteral("audio-input-microphone"), false},
        {QStringLiteral("stop.fill"), QStringLiteral("media-playback-stop"), false},
        // Attachments and link previews.
        {QStringLiteral("photo"), QStringLiteral("image-x-generic"), false},
        {QStringLiteral("video"), QStringLiteral("video-x-generic"), false},
        {QStringLiteral("waveform"), QStringLiteral("audio-x-generic"), false},
        {QStringLiteral("doc.richtext"), QStringLiteral("application-pdf"), false},
        {QStringLiteral("doc"), QStringLiteral("text-x-generic"), false},
        {QStringLiteral("arrow.down.circle.fill"), QStringLiteral("download"), false},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning"), false},
        {QStringLiteral("link"), QStringLiteral("link"), false},
        // Recent photos grid and new conversation.
        {QStringLiteral("photo.fill"), QStringLiteral("folder-pictures"), false},
        {QStringLiteral("doc.fill"), QStringLiteral("document-open"), false},
        {QStringLiteral("photo.on.rectangle.angled"), QStringLiteral("folder-pictures"), false},
        {QStringLiteral("person.circle.fill"), QStringLiteral("user-identity"), false},
        // Welcome and pairing.
        {QStringLiteral("message.fill"), QStringLiteral("dialog-messages"), false},
        {QStringLiteral("qrcode.viewfinder"), QStringLiteral("view-barcode-qr"), false},
        {QStringLiteral("bolt.fill"), QStringLiteral("palomet-bolt"), true},
        {QStringLiteral("lock.shield.fill"), QStringLiteral("security-high"), false},
        {QStringLiteral("qrcode"), QStringLiteral("view-barcode-qr"), false},
        {QStringLiteral("person.crop.circle"), QStringLiteral("user-identity"), false},
        // Settings, feedback and demo.
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("dialog-ok-apply"), false},
        {QStringLiteral("envelope.fill"), QStringLiteral("mail-message"), false},
        {QStringLiteral("rectangle.portrait.and.arrow.right"), QStringLiteral("system-log-out"),
         false},
        {QStringLiteral("info.circle.fill"), QStringLiteral("dialog-information"), false},
        {QStringLiteral("person.fill"), QStringLiteral("user"), false},
        {QStringLiteral("paperplane.fill"), QStringLiteral("mail-send"), false},
        {QStringLiteral("ladybug.fill"), QStringLiteral("tools-report-bug"), false},
        {QStringLiteral("lightbulb.fill"), QStringLiteral("palomet-lightbulb"), true},
        {QStringLiteral("bubble.left.fill"), QStringLiteral("dialog-messages"), false},
        {QStringLiteral("questionmark.circle.fill"), QStringLiteral("question"), false},
        {QStringLiteral("eye.fill"), QStringLiteral("view-visible"), false},
        {QStringLiteral("camera.fill"), QStringLiteral("camera-photo"), false},
        {QStringLiteral("arrow.up.circle.fill"), QStringLiteral("palomet-send"), true},
    };
    return table;
}

QString iconNameForSymbol(const QString &symbol)
{
    // The match is exact and case-sensitive, and the first row wins. A ".fill" form has no link to
    // its plain form: each needs a row of its own, even where both give the same icon, as
    // "arrow.down.circle" and "arrow.down.circle.fill" do.
    for (const SymbolIcon &entry : symbolIconTable()) {
        if (entry.symbol == symbol) {
            return entry.iconName;
        }
    }
    // An empty symbol ends here too, since no row has one.
    return QStringLiteral("image-missing");
}

QString bundledIconDirectory()
{
    return QStringLiteral(":/palomet/icons");
}

void installIconFallbacks()
{
    // Comes first so that the resource folder exists by the time QIcon is given its path.
    initBundledIcons();
    // Platform plugins without a desktop theme (offscreen, minimal) search only the resources;
    // the XDG icon folders hold the installed themes.
    QStringList searchPaths = QIcon::themeSearchPaths();
    const QStringList xdgIcons =
        QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                  QStandardPaths::LocateDirectory);
    // Appended behind the paths Qt already has, so those keep precedence, and a folder listed
    // twice is added once.
    for (const QString &dir : xdgIcons) {
        if (!searchPaths.contains(dir)) {
            searchPaths.append(dir);
        }
    }
    QIcon::setThemeSearchPaths(searchPaths);
    // Breeze's icons are drawn for one background: take the dark variant on a dark palette.
    const bool dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    // Lightness runs from 0 to 255: a window colour of #202020 gives 32 and picks the dark
    // variant, white gives 255 and picks the light one. The palette is read only here, so a later
    // switch between light and dark leaves the choice as it was.
    const QString breeze = dark ? QStringLiteral("breeze-dark") : QStringLiteral("breeze");
    // "hicolor" is the base theme that others fall back on, so it counts as no theme chosen. Any
    // other theme name is left alone.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
        QIcon::setThemeName(breeze);
    }
    // Set even when the desktop has its own theme, to cover the names which that theme lacks.
    QIcon::setFallbackThemeName(breeze);
    QStringList paths = QIcon::fallbackSearchPaths();
    // Fallback paths are searched for loose image files, without a theme index, which is how the
    // bundled names are found. The check keeps a repeated call from adding the folder again.
    if (!paths.contains(bundledIconDirectory())) {
        paths.append(bundledIconDirectory());
        QIcon::setFallbackSearchPaths(paths);
    }
}

} // namespace palomet::ui
