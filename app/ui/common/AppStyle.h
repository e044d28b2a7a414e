#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace palomet::ui {

// What every screen's QML binds to for the shared look: the accent colour, the avatar's
// initials, colour and text size, the icon-theme name of a symbol and a shortcut's menu text.
class AppStyle : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor accentColor READ accentColor CONSTANT)
    // The colour emoji font: text that is only emoji is drawn with it, from emojiText.
    Q_PROPERTY(QString emojiFontFamily READ emojiFontFamily CONSTANT)

public:
    explicit AppStyle(QObject *parent = nullptr);

    QColor accentColor() const;
    QString emojiFontFamily() const;

    Q_INVOKABLE QString avatarInitials(const QString &title) const;
    Q_INVOKABLE QColor avatarColor(const QString &title, const QString &hexColor) const;
    Q_INVOKABLE double avatarFontSize(double badgeSize) const;
    Q_INVOKABLE QString iconName(const QString &symbol) const;
    // An emoji as the colour emoji font draws it as one glyph (see emojiGlyphText).
    Q_INVOKABLE QString emojiText(const QString &emoji) const;
    // An action's shortcut (a key sequence text or a QKeySequence::StandardKey) as the desktop
    // writes it in menus, e.g. "Ctrl+Q"; empty for none.
    Q_INVOKABLE QString shortcutText(const QVariant &shortcut) const;
};

} // namespace palomet::ui
