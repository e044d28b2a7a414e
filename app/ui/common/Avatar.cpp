/*
 * Derives a badge's look from its title and colour text alone, so equal input gives an equal badge
 * on every run. For the colour, a readable colour text wins; otherwise the title's UTF-8 bytes are
 * hashed to a hue. Initials are taken by grapheme cluster, not by QChar, so that surrogate pairs
 * and combining marks stay whole.
 */
#include "Avatar.h"

#include "UnicodeText.h"

#include <QRegularExpression>

#include <algorithm>

namespace palomet::ui {

namespace {

// Only ASCII digits and letters count; anything else gives -1.
int hexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') {
        return u - u'0';
    }
    if (u >= u'a' && u <= u'f') {
        return u - u'a' + 10;
    }
    if (u >= u'A' && u <= u'F') {
        return u - u'A' + 10;
    }
    return -1;
}

} // namespace

QColor appAccentColor()
{
    return QColor::fromRgbF(0.26f, 0.70f, 0.28f, 1.0f);
}

QString avatarInitials(const QString &title)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty()) {
        return QStringLiteral("?");
    }
    static const QRegularExpression separators(QStringLiteral("[ \\-_]"));
    // Skipping empty parts makes "Ann - Lee" two words, and leaves no empty word for constFirst()
    // below.
    const QStringList words = trimmed.split(separators, Qt::SkipEmptyParts);
    if (words.size() >= 2) {
        return upperCased(graphemeClusters(words[0]).constFirst() +
                          graphemeClusters(words[1]).constFirst());
    }
    QString initials;
    int taken = 0;
    // Walks the whole trimmed title, so "-bob" gives "BO". When no cluster is a letter or number
    // the result is empty, not "?".
    for (const QString &cluster : graphemeClusters(trimmed)) {
        if (taken == 2) {
            break;
        }
        if (isLetterOrNumber(cluster)) {
            initials += cluster;
            ++taken;
        }
    }
    return upperCased(initials);
}

std::optional<QColor> colorFromHex(const QString &text)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1Char('#'))) {
        digits.remove(0, 1);
    }
    // A sign counts towards the six characters, so a signed text has five digits.
    if (digits.size() != 6) {
        return std::nullopt;
    }
    bool negative = false;
    qsizetype pos = 0;
    if (digits[0] == QLatin1Char('+') || digits[0] == QLatin1Char('-')) {
        negative = digits[0] == QLatin1Char('-');
        pos = 1;
    }
    int64_t value = 0;
    for (; pos < digits.size(); ++pos) {
        const int digit = hexDigitValue(digits[pos]);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    if (negative) {
        value = -value;
    }
    // "-00001" becomes -1, whose low 24 bits are FFFFFF, which is white.
    const auto bits = static_cast<uint32_t>(static_cast<uint64_t>(value));
    return QColor::fromRgb(int((bits >> 16) & 0xFF), int((bits >> 8) & 0xFF), int(bits & 0xFF));
}

uint32_t fnv1a32(const QByteArray &bytes)
{
    uint32_t hash = 2166136261u;
    for (char byte : bytes) {
        // Without the cast, a signed char would change the hash of non-ASCII titles.
        hash ^= static_cast<uint8_t>(byte);
        // The unsigned product wraps modulo 2^32, as FNV-1a requires.
        hash *= 16777619u;
    }
    return hash;
}

double titleHue(const QString &title)
{
    return double(fnv1a32(title.toUtf8()) % 360u) / 360.0;
}

QColor avatarColor(const QString &title, const QString &hexColor)
{
    if (const auto color = colorFromHex(hexColor)) {
        return *color;
    }
    return QColor::fromHsvF(float(titleHue(title)), 0.45f, 0.85f, 1.0f);
}

double avatarFontSize(double badgeSize)
{
    // A badge of 40 gets 14.4; one of 20 would get 7.2 and is raised to 10.
    return std::max(0.36 * badgeSize, 10.0);
}

} // namespace palomet::ui
