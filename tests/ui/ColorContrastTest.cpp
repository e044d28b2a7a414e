#include "common/ColorContrast.h"

#include "common/AppStyle.h"
#include "common/Avatar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace palomet::ui;

namespace {

double hueDegrees(const QColor &color)
{
    return color.toHsl().hslHueF() * 360.0;
}

} // namespace

TEST(ColorContrast, MeasuresAsWcagDoes)
{
    const struct
    {
        QColor a;
        QColor b;
        double ratio;
    } cases[] = {
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::white, 1.0},
        {QColor(0x76, 0x76, 0x76), Qt::white, 4.54}, // the lightest grey that passes AA on white
        {QColor(0x77, 0x77, 0x77), Qt::white, 4.48},
        {QColor(0x00, 0x00, 0xff), Qt::white, 8.59},
        {QColor(0x42, 0xb3, 0x47), Qt::white, 2.70}, // the accent green
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.a.name().toStdString() + " on " + c.b.name().toStdString());
        EXPECT_NEAR(contrastRatio(c.a, c.b), c.ratio, 0.01);
        EXPECT_DOUBLE_EQ(contrastRatio(c.a, c.b), contrastRatio(c.b, c.a));
    }
}

TEST(ColorContrast, AShadeKeepsTheHueAndGoesOnlyAsFarAsTheContrastNeeds)
{
    const QColor systemGreen(0x34, 0xc7, 0x59);
    const struct
    {
        const char *what;
        QColor color;
        QColor against;
        double ratio;
    } cases[] = {
        {"accent under white text", appAccentColor(), Qt::white, minimumTextContrast},
        {"system green under white text", systemGreen, Qt::white, minimumTextContrast},
        {"accent text on a light base", appAccentColor(), QColor(0xf7, 0xf7, 0xf7),
         minimumTextContrast},
        {"a dark blue mark on a dark base", QColor(0x1a, 0x3a, 0x80), QColor(0x1e, 0x1e, 0x20),
         minimumEdgeContrast},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QColor shade = shadeWithContrast(c.color, c.against, c.ratio);
        EXPECT_GE(contrastRatio(shade, c.against), c.ratio);
        EXPECT_NEAR(hueDegrees(shade), hueDegrees(c.color), 2.0);
        // One step of lightness back towards the colour falls short: no darker than it must be.
        const QColor hsl = shade.toHsl();
        const int back = relativeLuminance(c.against) > relativeLuminance(c.color) ? 2 : -2;
        const QColor nearer =
            QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), hsl.lightness() + back);
        EXPECT_LT(contrastRatio(nearer, c.against), c.ratio) << shade.name().toStdString();
    }
    // A colour that reads already is kept; where no shade of its hue gets there, the end of the
    // way: black against a lighter colour, white against a darker one.
    EXPECT_EQ(shadeWithContrast(Qt::black, Qt::white, 4.5), QColor(Qt::black));
    EXPECT_EQ(shadeWithContrast(appAccentColor(), QColor(0xc0, 0xc0, 0xc0), 12.0),
              QColor(Qt::black));
    EXPECT_EQ(shadeWithContrast(appAccentColor(), QColor(0x80, 0x80, 0x80), 7.0),
              QColor(Qt::white));
}

TEST(ColorContrast, AnEdgeMixesTheInkOnlyAsFarAsItMustStandOut)
{
    const struct
    {
        QColor surface;
        QColor ink;
    } cases[] = {
        {QColor(0x1e, 0x1e, 0x20), QColor(0xee, 0xee, 0xee)}, // a dark menu
        {Qt::white, QColor(0x1a, 0x1a, 0x1a)},                // a light one
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.surface.name().toStdString());
        const QColor edge = mixWithContrast(c.surface, c.ink, minimumEdgeContrast);
        EXPECT_GE(contrastRatio(edge, c.surface), minimumEdgeContrast);
        EXPECT_LT(contrastRatio(edge, c.surface), minimumEdgeContrast + 0.15);
    }
    // Ink too faint to get there is all there is.
    EXPECT_EQ(mixWithContrast(Qt::white, QColor(0xee, 0xee, 0xee), 3.0), QColor(0xee, 0xee, 0xee));
}

TEST(ColorContrast, ATranslucentColourIsMeasuredAsDrawnOverItsBackground)
{
    const QColor tint(0x42, 0xb3, 0x47, 56); // the selected row's accent wash
    EXPECT_EQ(composited(tint, Qt::white), QColor(0xd5, 0xee, 0xd7));
    EXPECT_EQ(composited(tint, Qt::black), QColor(0x0e, 0x27, 0x10));
    EXPECT_EQ(composited(QColor(0x12, 0x34, 0x56), Qt::white), QColor(0x12, 0x34, 0x56));
}

// A card's fill under translucent white text: darkened in its own hue until the text, drawn over
// it, reads; an opaque ink gives the same shade as shadeWithContrast.
TEST(ColorContrast, AFillUnderTranslucentInkIsShadedForTheInkAsDrawn)
{
    const QColor bubble = shadeWithContrast(appAccentColor(), Qt::white, minimumTextContrast);
    const QColor softWhite = QColor::fromRgbF(1, 1, 1, 0.85f);
    const QColor card = fillUnderInk(bubble, softWhite, minimumTextContrast);
    EXPECT_GE(contrastRatio(composited(softWhite, card), card), minimumTextContrast);
    EXPECT_LT(contrastRatio(composited(softWhite, bubble), bubble), minimumTextContrast);
    EXPECT_LT(relativeLuminance(card), relativeLuminance(bubble));
    EXPECT_NEAR(hueDegrees(card), hueDegrees(bubble), 2.0);
    // No darker than it must be.
    const QColor hsl = card.toHsl();
    const QColor lighter = QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), hsl.lightness() + 2);
    EXPECT_LT(contrastRatio(composited(softWhite, lighter), lighter), minimumTextContrast);

    EXPECT_EQ(fillUnderInk(appAccentColor(), Qt::white, minimumTextContrast), bubble);
    // Dark ink lightens the fill instead.
    const QColor light = fillUnderInk(QColor(0x30, 0x30, 0x60), QColor(0, 0, 0, 200), 4.5);
    EXPECT_GE(contrastRatio(composited(QColor(0, 0, 0, 200), light), light), 4.5);
}

// Every badge colour, of the title's hue or the phone's, carries white initials at 4.5:1 in its
// own hue (the initials, 16 pixels on the list's badge, are not large text).
TEST(AvatarFill, EveryHueCarriesWhiteInitials)
{
    AppStyle style;
    for (int hue = 0; hue < 360; ++hue) {
        for (const QColor &phone : {QColor::fromHsv(hue, 115, 217), QColor::fromHsv(hue, 255, 255),
                                    QColor::fromHsv(hue, 40, 250)}) {
            const QColor fill = style.avatarColor(QString(), phone.name());
            EXPECT_GE(contrastRatio(fill, Qt::white), minimumTextContrast)
                << phone.name().toStdString();
            const int apart = std::abs(fill.toHsv().hsvHue() - phone.hsvHue());
            if (phone.hsvSaturation() > 60) {
                EXPECT_LE(std::min(apart, 360 - apart), 3) << phone.name().toStdString();
            }
        }
    }
    for (int n = 0; n < 720; ++n) {
        const QString title = QStringLiteral("Person %1").arg(n);
        EXPECT_GE(contrastRatio(style.avatarColor(title, QString()), Qt::white),
                  minimumTextContrast)
            << title.toStdString();
    }
}
