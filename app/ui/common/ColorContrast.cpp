/*
 * Measures contrast as WCAG defines it and searches for the colour that just reaches a wanted
 * ratio. The searches bisect, either over HSL lightness or over the mix of two colours, and test
 * each candidate with contrastRatio(). Candidates are rounded to 8-bit channels before the test,
 * so what passes is the colour as drawn.
 */
#include "ColorContrast.h"

#include <algorithm>
#include <cmath>

namespace palomet::ui {

namespace {

// Undoes the sRGB transfer curve: 0 to 255 becomes linear light from 0 to 1.
double linearChannel(int value)
{
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Amount 0 gives `from`, 1 gives `to`. Alpha is ignored and the result is opaque.
QColor mixed(const QColor &from, const QColor &to, double amount)
{
    const auto channel = [amount](int a, int b) { return int(std::lround(a + (b - a) * amount)); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()),
                  channel(from.blue(), to.blue()));
}

// Bisection steps: far below one step of an 8-bit channel.
constexpr int searchSteps = 24;

} // namespace

double relativeLuminance(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return 0.2126 * linearChannel(rgb.red()) + 0.7152 * linearChannel(rgb.green()) +
           0.0722 * linearChannel(rgb.blue());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // Putting the lighter colour on top makes the order of arguments irrelevant. White and black
    // give 1.05 / 0.05 = 21, equal colours 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor composited(const QColor &color, const QColor &background)
{
    const QColor rgb = color.toRgb();
    QColor opaque = rgb;
    opaque.setAlpha(255);
    // Black at alpha 51 (0.2) over white gives 204 in each channel.
    return mixed(background.toRgb(), opaque, rgb.alphaF());
}

namespace {

// The shade of `color` (its hue and saturation, made darker or lighter) nearest to it for which
// `reads` holds, as it is drawn (8 bits a channel); black or white at the end of the way when no
// shade does.
template <typename Reads> QColor nearestShade(const QColor &color, bool darker, Reads reads)
{
    if (reads(color))
        return color;
    const QColor hsl = color.toHsl();
    // Qt reports hue -1 for greys, which fromHslF() does not accept.
    const double hue = std::max(0.0, double(hsl.hslHueF()));
    const double saturation = hsl.hslSaturationF();
    const double lightness = hsl.lightnessF();
    const auto shade = [&](double l) {
        QColor out = QColor::fromHslF(float(hue), float(saturation), float(l)).toRgb();
        out.setAlpha(color.alpha());
        return out;
    };
    double reaches = darker ? 0.0 : 1.0;
    // The bisection needs an end that reads, so the extreme is tried first.
    if (!reads(shade(reaches)))
        return darker ? QColor(0, 0, 0, color.alpha()) : QColor(255, 255, 255, color.alpha());
    // From here `reaches` always reads, while `fails` marks the side that is too close; returning
    // `reaches` therefore keeps the ratio.
    double fails = lightness;
    for (int step = 0; step < searchSteps; ++step) {
        const double middle = (reaches + fails) / 2;
        if (reads(shade(middle)))
            reaches = middle;
        else
            fails = middle;
    }
    return shade(reaches);
}

} // namespace

QColor shadeWithContrast(const QColor &color, const QColor &other, double ratio)
{
    // Moves away from the other colour: darker when that one is lighter, otherwise lighter, also
    // at equal luminance.
    return nearestShade(color, relativeLuminance(other) > relativeLuminance(color),
                        [&](const QColor &shade) { return contrastRatio(shade, other) >= ratio; });
}

QColor fillUnderInk(const QColor &fill, const QColor &ink, double ratio)
{
    // This blend only picks the direction; the test blends the ink again over each shade.
    const QColor opaque = composited(ink, fill);
    return nearestShade(
        fill, relativeLuminance(opaque) > relativeLuminance(fill),
        [&](const QColor &shade) { return contrastRatio(composited(ink, shade), shade) >= ratio; });
}

QColor mixWithContrast(const QColor &surface, const QColor &ink, double ratio)
{
    // Full ink is the furthest a mix can go. Past this check, amount 1 is known to pass, which the
    // bisection relies on.
    if (contrastRatio(ink, surface) < ratio)
        return ink.toRgb();
    double reaches = 1.0;
    double fails = 0.0;
    for (int step = 0; step < searchSteps; ++step) {
        const double middle = (reaches + fails) / 2;
        if (contrastRatio(mixed(surface, ink, middle), surface) >= ratio)
            reaches = middle;
        else
            fails = middle;
    }
    return mixed(surface, ink, reaches);
}

} // namespace palomet::ui
