#pragma once

#include <QColor>
#include <QString>

#include <cstdint>
#include <optional>

// The round initials badge: its initials, its colour and its text size, and the application's
// accent colour. Pure functions of the badge's title and colour text.
namespace palomet::ui {

// The application's accent colour (sRGB 0.26, 0.70, 0.28).
QColor appAccentColor();

// Up to two upper-cased user-perceived characters for a title; "?" for a blank title. With two
// or more words (split at spaces, hyphens and underscores) the first character of each of the
// first two words; otherwise the first two letters or numbers of the title.
QString avatarInitials(const QString &title);

// The colour a colour text stands for: six hexadecimal digits, optionally after one "#",
// surrounding white space ignored; a leading sign is accepted and the low 24 bits of the
// two's-complement value are the colour. No colour for anything else.
std::optional<QColor> colorFromHex(const QString &text);

// The 32-bit FNV-1a hash of the title's UTF-8 bytes.
uint32_t fnv1a32(const QByteArray &bytes);

// A stable hue in [0, 1) for a title (untrimmed): (FNV-1a hash mod 360) / 360.
double titleHue(const QString &title);

// The badge colour: the colour text's colour when it has one, else the title's hue at
// saturation 0.45 and brightness 0.85.
QColor avatarColor(const QString &title, const QString &hexColor);

// The initials' point size for a badge of the given size: max(0.36 x size, 10).
double avatarFontSize(double badgeSize);

} // namespace palomet::ui
