#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace palomet::ui {

// What every screen's QML binds to for the shared look: the accent colour and its readable
// shades, the avatar's initials, colour and text size, the icon-theme name of a symbol and a
// shortcut's menu text.
class AppStyle : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor accentColor READ accentColor CONSTANT)
    // The accent's shade under white text (sent bubbles, prominent buttons): its hue, dark enough
    // for white text to read (WCAG AA, 4.5:1).
    Q_PROPERTY(QColor accentFillColor READ accentFillColor CONSTANT)
    // A card inside a sent bubble (a file, a link's preview, a picture's frame): the bubble's
    // shade made darker, so that its white title and softened white details (white at 0.85)
    // read at 4.5:1 on it.
    Q_PROPERTY(QColor accentCardColor READ accentCardColor CONSTANT)
    // The colour emoji font: text that is only emoji is drawn with it, from emojiText.
    Q_PROPERTY(QString emojiFontFamily READ emojiFontFamily CONSTANT)

public:
    explicit AppStyle(QObject *parent = nullptr);

    QColor accentColor() const;
    QColor accentFillColor() const;
    QColor accentCardColor() const;
    // A tint's shade under white text, as accentFillColor is the accent's.
    Q_INVOKABLE QColor fillUnderWhiteText(const QColor &tint) const;
    // A colour's shade for text (or a mark) on this background: its hue, reading at 4.5:1. A
    // translucent colour (a softened text colour) comes back opaque, as it is drawn there.
    Q_INVOKABLE QColor textOn(const QColor &color, const QColor &background) const;
    // A mark's shade (a focus ring) that stands 3:1 apart from every colour around it.
    Q_INVOKABLE QColor markOn(const QColor &color, const QVariantList &backgrounds) const;
    // The edge of a surface (a menu) drawn with `ink` over what lies `behind` it: standing 3:1
    // apart from both, as a control's boundary should (WCAG non-text contrast), whatever the
    // palette.
    Q_INVOKABLE QColor edgeOf(const QColor &surface, const QColor &ink, const QColor &behind) const;
    QString emojiFontFamily() const;

    Q_INVOKABLE QString avatarInitials(const QString &title) const;
    // The badge's fill: its colour's hue (the phone's colour, or the title's), as dark as the white
    // initials need to read at 4.5:1.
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
