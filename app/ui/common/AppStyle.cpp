#include "AppStyle.h"

#include "Avatar.h"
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

QString AppStyle::shortcutText(const QVariant &shortcut) const
{
    QKeySequence sequence;
    if (shortcut.typeId() == QMetaType::QString)
        sequence = QKeySequence(shortcut.toString());
    else if (shortcut.canConvert<int>() && shortcut.toInt() != QKeySequence::UnknownKey)
        sequence = QKeySequence(QKeySequence::StandardKey(shortcut.toInt()));
    else if (shortcut.canConvert<QKeySequence>())
        sequence = shortcut.value<QKeySequence>();
    return sequence.toString(QKeySequence::NativeText);
}

} // namespace palomet::ui
