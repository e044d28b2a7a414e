/*
 * Checks the table that maps symbol names to icon names, then that the icons really draw. The
 * first test looks for double entries and for symbols of the screens that the table lacks. The
 * second loads each entry through QIcon::fromTheme with the Breeze theme, which must be installed,
 * and looks at the pixels. It also paints the icons on a sheet, saved only when an environment
 * variable names a file.
 */
#include "common/SymbolIcons.h"

#include "UiTestSupport.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <gtest/gtest.h>

using namespace palomet::ui;

namespace {

// Whether an icon draws anything at 22 pixels (SVG icons need the Qt SVG plugin).
bool drawsSomething(const QIcon &icon)
{
    // A null pixmap gives an image of size 0, so the loops do not run and the answer is false.
    // They use the image's own size because a high-resolution screen can give more than 22 pixels.
    const QImage image = icon.pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

TEST(SymbolIcons, EverySymbolOfTheScreensHasAnIcon)
{
    const QStringList screenSymbols{"square.and.pencil",
                                    "ellipsis.circle",
                                    "arrow.clockwise",
                                    "arrow.down.circle",
                                    "plus",
                                    "xmark",
                                    "arrow.up",
                                    "mic.fill",
                                    "stop.fill",
                                    "photo",
                                    "video",
                                    "waveform",
                                    "doc.richtext",
                                    "doc",
                                    "arrow.down.circle.fill",
                                    "exclamationmark.triangle.fill",
                                    "link",
                                    "photo.fill",
                                    "doc.fill",
                                    "photo.on.rectangle.angled",
                                    "person.circle.fill",
                                    "message.fill",
                                    "qrcode.viewfinder",
                                    "bolt.fill",
                                    "lock.shield.fill",
                                    "qrcode",
                                    "person.crop.circle",
                                    "checkmark.circle.fill",
                                    "envelope.fill",
                                    "rectangle.portrait.and.arrow.right",
                                    "info.circle.fill",
                                    "person.fill",
                                    "paperplane.fill",
                                    "ladybug.fill",
                                    "lightbulb.fill",
                                    "bubble.left.fill",
                                    "questionmark.circle.fill",
                                    "eye.fill",
                                    "camera.fill",
                                    "arrow.up.circle.fill"};
    QSet<QString> inTable;
    for (const SymbolIcon &entry : symbolIconTable()) {
        // Checked before the insert, so the second entry of a symbol is the one reported.
        EXPECT_FALSE(inTable.contains(entry.symbol)) << "twice: " << entry.symbol.toStdString();
        inTable.insert(entry.symbol);
    }
    for (const QString &symbol : screenSymbols) {
        EXPECT_TRUE(inTable.contains(symbol)) << symbol.toStdString();
        EXPECT_NE(iconNameForSymbol(symbol), "image-missing") << symbol.toStdString();
    }
    // Fixes the answer for an unknown symbol, which the loop above relies on to tell a mapped
    // symbol from an unmapped one.
    EXPECT_EQ(iconNameForSymbol("no.such.symbol"), "image-missing");
}

TEST(SymbolIcons, ResolveThroughBreezeOrOurOwnSvg)
{
    installIconFallbacks();
    QIcon::setThemeName("breeze"); // whatever the test machine's desktop says
    const QString breezeRoot = "/usr/share/icons/breeze";
    // ASSERT ends the test here, so a missing theme gives one clear message and not a run of icon
    // failures.
    ASSERT_TRUE(QDir(breezeRoot).exists()) << "breeze-icon-theme is missing (scripts/setup)";

    // Eight cells of 32 pixels to a row, with the rows rounded up: 40 entries need 47 / 8 = 5
    // rows, 41 need 48 / 8 = 6.
    QImage sheet(32 * 8, 32 * ((symbolIconTable().size() + 7) / 8), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels until it is filled.
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int n = 0;
    for (const SymbolIcon &entry : symbolIconTable()) {
        const QString svg = bundledIconDirectory() + "/" + entry.iconName + ".svg";
        // The flag and the directory must agree both ways: a bundled icon has its file and the
        // prefix, any other has no file there.
        if (entry.bundled) {
            EXPECT_TRUE(QFile::exists(svg)) << svg.toStdString();
            EXPECT_TRUE(entry.iconName.startsWith("palomet-")) << entry.iconName.toStdString();
        } else {
            EXPECT_FALSE(QFile::exists(svg)) << entry.iconName.toStdString();
        }
        const QIcon icon = QIcon::fromTheme(entry.iconName);
        EXPECT_FALSE(icon.isNull()) << entry.symbol.toStdString();
        // An icon that is not null may still paint nothing, so its pixels are checked too.
        EXPECT_TRUE(drawsSomething(icon)) << entry.symbol.toStdString();
        // 5 + 22 + 5 fills the 32 pixels of a cell, and n runs row by row: n = 10 is column 2 of
        // row 1, drawn at 69, 37.
        painter.drawPixmap(5 + 32 * (n % 8), 5 + 32 * (n / 8), icon.pixmap(22, 22));
        ++n;
    }
    painter.end();
    // A contact sheet of every icon, for a person to look at.
    if (const QByteArray out = qgetenv("PALOMET_ICON_SHEET"); !out.isEmpty()) {
        sheet.save(QString::fromLocal8Bit(out));
    }
}
