/*
 * Measures how readable the texts of a Qt Quick window are, going by its pixels as well as its
 * declared colours. measureTexts() walks the item tree for shown texts, then grabs the window
 * twice, once as it is and once with those texts hidden. Pixels that differ mark where glyphs lie,
 * and the second grab gives the background there. expectTextsRead() turns the resulting ratios
 * into test failures. The two grabs must differ by nothing but the texts, since other changes
 * inside a text's rectangle would count as glyphs.
 */
#include "ScreenTextContrast.h"

#include "common/ColorContrast.h"

#include <QFontInfo>
#include <QImage>
#include <QQuickItem>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>

namespace palomet::test {

namespace {

bool isText(const QQuickItem *item)
{
    return item->inherits("QQuickText") || item->inherits("QQuickTextEdit") ||
           item->inherits("QQuickTextInput");
}

void collectTexts(QQuickItem *item, QList<QQuickItem *> &texts)
{
    // An invisible item ends the walk here, so nothing below it is collected. A text can hold
    // items of its own, so the walk goes on below texts too.
    if (!item->isVisible())
        return;
    if (isText(item))
        texts.append(item);
    for (QQuickItem *child : item->childItems())
        collectTexts(child, texts);
}

double drawnOpacity(const QQuickItem *item)
{
    double opacity = 1;
    // Qt multiplies opacities down the tree: an item at 0.5 inside a parent at 0.5 is drawn at
    // 0.25.
    for (; item; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}

// The part of the item's text the window shows: inside the window and inside every clipping
// item around it.
QRectF shownTextRect(QQuickItem *item, const QQuickWindow *window)
{
    QRectF rect = item->mapRectToScene(item->boundingRect())
                      .intersected(QRectF(0, 0, window->width(), window->height()));
    // Starts at the parent, so the item's own clip setting has no say. Stops early once nothing of
    // the rectangle is left; measureTexts() then drops the text.
    for (QQuickItem *above = item->parentItem(); above && !rect.isEmpty();
         above = above->parentItem()) {
        if (above->clip())
            rect = rect.intersected(
                above->mapRectToScene(QRectF(0, 0, above->width(), above->height())));
    }
    return rect;
}

QString namesAbove(const QQuickItem *item)
{
    QStringList names;
    for (; item; item = item->parentItem()) {
        if (!item->objectName().isEmpty())
            names.prepend(item->objectName());
    }
    return names.join(QLatin1Char('/'));
}

// The colours a rich text sets for its own spans and links (as the screens' rules write them).
QList<QColor> inlineColours(const QString &text)
{
    QList<QColor> colours;
    static const QRegularExpression font(QStringLiteral("color=\"(#[0-9a-fA-F]{6,8})\""));
    for (auto it = font.globalMatch(text); it.hasNext();)
        colours.append(QColor(it.next().captured(1)));
    static const QRegularExpression css(
        QStringLiteral("color:\\s*rgba\\((\\d+),\\s*(\\d+),\\s*(\\d+),\\s*([\\d.]+)\\)"));
    for (auto it = css.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QColor colour(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        colour.setAlphaF(m.captured(4).toFloat());
        colours.append(colour);
    }
    return colours;
}

bool isLargeText(const QFont &font)
{
    const int pixels = QFontInfo(font).pixelSize();
    // pixelSize() is a whole number, so bold text counts as large from 19 px up, other text from
    // 24.
    return pixels >= 24 || (pixels >= 18.66 && font.weight() >= QFont::Bold);
}

} // namespace

QString TextContrast::describe() const
{
    return QStringLiteral("\"%1\" (%2): %3 on %4..%5 reads %6:1, needs %7:1")
        .arg(text, where, colour.name(QColor::HexArgb), behindLight.name(), behindDark.name())
        .arg(ratio, 0, 'f', 2)
        .arg(needed, 0, 'f', 1);
}

QList<TextContrast> measureTexts(QQuickWindow *window, QQuickItem *within)
{
    QQuickItem *top = within ? within : window->contentItem();
    while (!within && top->parentItem())
        top = top->parentItem();
    QList<QQuickItem *> all;
    collectTexts(top, all);

    struct Shown
    {
        QQuickItem *item;
        QRectF rect;
        QList<QColor> colours; // its own, then its spans'
        bool large;
    };
    QList<Shown> shown;
    for (QQuickItem *item : all) {
        const QString text = item->property("text").toString();
        if (text.trimmed().isEmpty() || !item->isEnabled())
            continue;
        const double opacity = drawnOpacity(item);
        QList<QColor> colours;
        for (QColor colour :
             QList<QColor>{item->property("color").value<QColor>()} + inlineColours(text)) {
            // A colour fainter than 0.05 after the opacities counts as not drawn: alpha 0.1 under
            // an opacity of 0.4 comes to 0.04 and is dropped.
            colour.setAlphaF(colour.alphaF() * opacity);
            if (colour.alphaF() >= 0.05)
                colours.append(colour);
        }
        const QRectF rect = shownTextRect(item, window);
        if (colours.isEmpty() || rect.width() < 1 || rect.height() < 1)
            continue;
        shown.append({item, rect, colours, isLargeText(item->property("font").value<QFont>())});
    }

    // What is behind the texts: the window drawn without them. A text with items of its own (a
    // label's background, a field's frame) is made transparent, the others invisible.
    struct Hidden
    {
        QQuickItem *item;
        bool byColour;
        QVariant before;
    };
    const QImage drawn = window->grabWindow();
    QList<Hidden> hidden;
    for (const Shown &text : shown) {
        // Opacity passes down to child items, so zero would take a text's own background out of
        // the second grab as well; a transparent colour hides the glyphs alone.
        const bool byColour = !text.item->childItems().isEmpty();
        hidden.append({text.item, byColour,
                       byColour ? text.item->property("color") : QVariant(text.item->opacity())});
        if (byColour)
            text.item->setProperty("color", QColor(Qt::transparent));
        else
            text.item->setOpacity(0);
    }
    const QImage behind = window->grabWindow();
    for (const Hidden &h : hidden) {
        if (h.byColour)
            h.item->setProperty("color", h.before);
        else
            h.item->setOpacity(h.before.toDouble());
    }

    QList<TextContrast> measured;
    const double scale = behind.devicePixelRatio();
    for (const Shown &text : shown) {
        // Item geometry is in logical units, the image in device pixels: at a ratio of 2, a text
        // at (10, 20) of 100 x 16 is looked up at (20, 40) in 200 x 32 pixels.
        const QRect pixels = QRectF(text.rect.topLeft() * scale, text.rect.size() * scale)
                                 .toAlignedRect()
                                 .intersected(behind.rect());
        // What is behind the text where its glyphs show: a text under another item (a page
        // behind the one shown, a popup over it) shows nowhere, or only in part.
        QList<QColor> colours;
        for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
            for (int x = pixels.left(); x <= pixels.right(); ++x) {
                if (drawn.pixel(x, y) != behind.pixel(x, y))
                    colours.append(behind.pixelColor(x, y));
            }
        }
        if (colours.isEmpty())
            continue;
        std::sort(colours.begin(), colours.end(), [](const QColor &a, const QColor &b) {
            return ui::relativeLuminance(a) < ui::relativeLuminance(b);
        });
        // The ends of what is behind, short of a stray pixel (an edge's antialiasing).
        const qsizetype margin = colours.size() / 50;
        for (const QColor &colour : text.colours) {
            TextContrast c;
            c.text = text.item->property("text").toString().left(60);
            c.where = namesAbove(text.item);
            c.colour = colour;
            // With 1000 pixels the margin is 20, so entries 20 and 979 of the sorted list are
            // taken; below 50 pixels it is 0 and the very ends count.
            c.behindDark = colours.at(margin);
            c.behindLight = colours.at(colours.size() - 1 - margin);
            // A translucent colour is blended onto each end first, since the eye sees the blend.
            // The smaller ratio counts: a text over a gradient has to be readable at both ends.
            c.ratio =
                std::min(ui::contrastRatio(ui::composited(colour, c.behindDark), c.behindDark),
                         ui::contrastRatio(ui::composited(colour, c.behindLight), c.behindLight));
            c.needed = text.large ? ui::minimumEdgeContrast : ui::minimumTextContrast;
            measured.append(c);
        }
    }
    return measured;
}

int expectTextsRead(QQuickWindow *window, const QString &screen, QQuickItem *within)
{
    const QList<TextContrast> texts = measureTexts(window, within);
    for (const TextContrast &text : texts) {
        EXPECT_GE(text.ratio, text.needed)
            << screen.toStdString() << ": " << text.describe().toStdString();
    }
    // Counts measurements, one per colour: a text with two span colours adds three. Zero tells the
    // caller that nothing was measured.
    return int(texts.size());
}

} // namespace palomet::test
