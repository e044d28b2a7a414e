#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace palomet::ui {

// What every screen's QML binds to for the shared look: the accent colour, the avatar's
// initials, colour and text size, and the icon-theme name of a symbol.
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
};

} // namespace palomet::ui
