#include "AppStyle.h"

#include "Avatar.h"
#include "SymbolIcons.h"
#include "UnicodeText.h"

namespace palomet::ui {

AppStyle::AppStyle(QObject *parent) : QObject(parent) {}

QColor AppStyle::accentColor() const
{
    return appAccentColor();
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
    return palomet::ui::avatarInitials(title);
}

QColor AppStyle::avatarColor(const QString &title, const QString &hexColor) const
{
    return palomet::ui::avatarColor(title, hexColor);
}

double AppStyle::avatarFontSize(double badgeSize) const
{
    return palomet::ui::avatarFontSize(badgeSize);
}

QString AppStyle::iconName(const QString &symbol) const
{
    return iconNameForSymbol(symbol);
}

} // namespace palomet::ui
