#pragma once

#include <QColor>

// Contrast as WCAG 2 measures it, and shades of a colour that keep its hue while reaching a
// contrast: white text on the accent green, accent text on a light or dark base, a menu's edge.
namespace palomet::ui {

// WCAG AA for text of normal size.
inline constexpr double minimumTextContrast = 4.5;
// WCAG for the parts of a control that show where it is (edges, focus marks).
inline constexpr double minimumEdgeContrast = 3.0;

// The relative luminance of an sRGB colour (0 for black, 1 for white); alpha is ignored.
double relativeLuminance(const QColor &color);

// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black on white.
double contrastRatio(const QColor &a, const QColor &b);

// The colour over an opaque background, as it is drawn.
QColor composited(const QColor &color, const QColor &background);

// The colour itself when it reaches `ratio` against `other`; otherwise the shade of the same hue
// and saturation, made darker (against a lighter `other`) or lighter (against a darker one) only
// as far as it takes. Black or white when no shade of the hue gets there.
QColor shadeWithContrast(const QColor &color, const QColor &other, double ratio);

// The shade of `fill` (its hue and saturation) under which `ink`, drawn over it (translucent or
// not), reads at `ratio`: `fill` itself when it does, else made darker under a lighter ink, or
// lighter under a darker one, only as far as it takes. Black or white when no shade gets there.
QColor fillUnderInk(const QColor &fill, const QColor &ink, double ratio);

// `ink` mixed into `surface` only as far as it takes to stand `ratio` apart from the surface: a
// line that shows the surface's edge without being louder than it must. `ink` itself when even
// it does not get there.
QColor mixWithContrast(const QColor &surface, const QColor &ink, double ratio);

} // namespace palomet::ui
