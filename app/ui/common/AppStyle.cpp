/*
 * Gives QML one object for colours, avatars, icons and shortcut texts, and keeps no state: each
 * call works from its arguments and fixed values. The colour methods choose a contrast limit and a
 * direction of comparison, then leave the search for a shade to the contrast functions. The
 * avatar, emoji and icon methods forward to free functions.
 */
#include "AppStyle.h"

#include "Avatar.h"
#include "ColorContrast.h"
#include "SymbolIcons.h"
#include "UnicodeText.h"

#include <QKeySequence>
#include <QVariant>

namespace palomet::ui {

AppStyle::AppStyle(QObject *parent) : QObject(parent) {}

QColor AppStyle::accentColor() const
{
    return appAccentColor();
}

QColor AppStyle::accentFillColor() const
{
    return fillUnderWhiteText(appAccentColor());
}

QColor AppStyle::accentCardColor() const
{
    // Starts from the bubble's fill, not the raw accent. The translucent white is blended anew
    // over each shade tried, since a darker card also darkens the text on it.
    return fillUnderInk(accentFillColor(), QColor::fromRgbF(1, 1, 1, 0.85f), minimumTextContrast);
}

QColor AppStyle::fillUnderWhiteText(const QColor &tint) const
{
    // A tint on which white already reads comes back unchanged; otherwise it is darkened.
    return shadeWithContrast(tint, Qt::white, minimumTextContrast);
}

QColor AppStyle::textOn(const QColor &color, const QColor &background) const
{
    // A softened (translucent) colour is measured, and shaded, as it is drawn.
    return shadeWithContrast(composited(color, background), background, minimumTextContrast);
}

QColor AppStyle::markOn(const QColor &color, const QVariantList &backgrounds) const
{
    // Each step moves the shade only further from the colours it already stands apart from,
    // as long as they all lie on the same side of it.
    QColor mark = color;
    // Each pass starts from the previous shade, so the order of the list can affect the result. An
    // empty list returns the colour as given.
    for (const QVariant &background : backgrounds)
        mark = shadeWithContrast(mark, background.value<QColor>(), minimumEdgeContrast);
    return mark;
}

QColor AppStyle::edgeOf(const QColor &surface, const QColor &ink, const QColor &behind) const
{
    // The first candidate is mixed just far enough from the surface, the second from what lies
    // behind. Each may still be too close to the other side, so both ratios are checked.
    for (const QColor &edge : {mixWithContrast(surface, ink, minimumEdgeContrast),
                               mixWithContrast(behind, ink, minimumEdgeContrast)}) {
        if (contrastRatio(edge, surface) >= minimumEdgeContrast &&
            contrastRatio(edge, behind) >= minimumEdgeContrast)
            return edge;
    }
    // Neither mix stands apart from both sides, so the undiluted ink is the last resort.
    return ink;
}

QString AppStyle::emojiFontFamily() const
{
    return QString::fromLatin1(palomet::ui::emojiFontFamily);
}

QString AppStyle::emojiText(const QString &emoji) const
{
    return emojiGlyphText(emoji);
}

QString AppStyle::avatarInitials(const QString &title) const
{
    // The qualified name is needed: unqualified, the call would find this method and recurse
    // without end.
    return palomet::ui::avatarInitials(title);
}

QColor AppStyle::avatarColor(const QString &title, const QString &hexColor) const
{
    return fillUnderWhiteText(palomet::ui::avatarColor(title, hexColor));
}

double AppStyle::avatarFontSize(double badgeSize) const
{
    return palomet::ui::avatarFontSize(badgeSize);
}

QString AppStyle::iconName(const QString &symbol) const
{
    return iconNameForSymbol(symbol);
}

QString AppStyle::shortcutText(const QVariant &shortcut) const
{
    QKeySequence sequence;
    // Text is recognised by its type first, because a string variant also reports that it converts
    // to int.
    if (shortcut.typeId() == QMetaType::QString)
        sequence = QKeySequence(shortcut.toString());
    else if (shortcut.canConvert<int>() && shortcut.toInt() != QKeySequence::UnknownKey)
        sequence = QKeySequence(QKeySequence::StandardKey(shortcut.toInt()));
    else if (shortcut.canConvert<QKeySequence>())
        sequence = shortcut.value<QKeySequence>();
    return sequence.toString(QKeySequence::NativeText);
}

} // namespace palomet::ui
