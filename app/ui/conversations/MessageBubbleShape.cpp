/*
 * Draws the chat bubble as a nine-patch: one small picture whose corners keep their size while its
 * middle is stretched over the item. The property setters change m_style and emit shapeChanged,
 * which schedules a repaint; updatePaintNode then turns style, window pixel ratio and size into a
 * PatchKey and asks sharedPatch for the picture. That cache is static and guarded by a mutex, so
 * items with equal keys share one image. The node gets a new texture when style or whole-drawn
 * length changed, and otherwise just new bounds.
 */
#include "MessageBubbleShape.h"

#include "common/ItemTextures.h"

#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QQuickWindow>
#include <QSGNinePatchNode>

#include <cmath>

namespace palomet::ui {

// Both branches run clockwise from the top left and mirror each other. For an outgoing 100 x 60
// rectangle without inset the body covers x 0 to 94 and y 0 to 58, and the tail tip sits at (100,
// 60). cornerSizes depends on the constants used here (18, 6 and 2), so a change to them must be
// made in both places.
QPainterPath messageBubblePath(const QRectF &rect, bool isOutgoing, double inset)
{
    const QRectF r = rect.adjusted(inset, inset, -inset, -inset);
    const double minX = r.left(), minY = r.top(), maxX = r.right(), maxY = r.bottom();
    constexpr double radius = 18;
    QPainterPath path;
    if (isOutgoing) {
        path.moveTo(minX + radius, minY);
        path.lineTo(maxX - 6 - radius, minY);
        path.quadTo(maxX - 6, minY, maxX - 6, minY + radius);
        path.lineTo(maxX - 6, maxY - 8);
        path.quadTo(maxX - 6, maxY, maxX, maxY);
        path.quadTo(maxX - 6, maxY + 1, maxX - 14, maxY - 2);
        path.lineTo(minX + radius, maxY - 2);
        path.quadTo(minX, maxY - 2, minX, maxY - 2 - radius);
        path.lineTo(minX, minY + radius);
        path.quadTo(minX, minY, minX + radius, minY);
    } else {
        path.moveTo(minX + 6 + radius, minY);
        path.lineTo(maxX - radius, minY);
        path.quadTo(maxX, minY, maxX, minY + radius);
        path.lineTo(maxX, maxY - 2 - radius);
        path.quadTo(maxX, maxY - 2, maxX - radius, maxY - 2);
        path.lineTo(minX + 14, maxY - 2);
        path.quadTo(minX + 6, maxY + 1, minX, maxY);
        path.quadTo(minX + 6, maxY, minX + 6, maxY - 8);
        path.lineTo(minX + 6, minY + radius);
        path.quadTo(minX + 6, minY, minX + 6 + radius, minY);
    }
    path.closeSubpath();
    return path;
}

namespace {

// The corner parts hold the rounded corners (18) and, on the sender's side, the tail and the 6
// the body leaves for it; the bottom ones also the 2 the body's bottom edge stays above the tip.
// Between them the edges are straight, so a stretch of 2 repeats one column or row. A side
// shorter than its two corners is drawn whole, unstretched.
constexpr double patchStretch = 2;

// Identifies one picture in the cache. Both lengths stay 0 for a bubble long enough to be
// stretched, so bubbles of different large sizes land on the same entry.
struct PatchKey
{
    MessageBubbleStyle style;
    // The width or height when it is drawn whole, otherwise 0.
    double wholeWidth = 0;
    double wholeHeight = 0;

    bool operator==(const PatchKey &) const = default;
};

// Covers the same fields as the comparison. rgba() rounds colours to 8 bits a channel, so two
// nearly equal colours may share a hash; operator== still tells them apart.
size_t qHash(const PatchKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.style.isOutgoing, key.style.inset, key.style.fill.rgba(),
                      key.style.stroke.rgba(), key.style.strokeWidth, key.style.devicePixelRatio,
                      key.wholeWidth, key.wholeHeight);
}

// The default stroke is transparent, so a style with the default width of 1 still counts as having
// no outline.
bool hasStroke(const MessageBubbleStyle &style)
{
    return style.stroke.alpha() > 0 && style.strokeWidth > 0;
}

// Rounds the inset and half the line width up to whole units, so the curved parts stay inside the
// unstretched corners. An outgoing bubble with no inset and a stroke of 1 has an edge of ceil(0.5)
// = 1, which gives left 19, top 19, right 25 and bottom 21.
QMarginsF cornerSizes(const MessageBubbleStyle &style)
{
    const double edge = std::ceil(style.inset + (hasStroke(style) ? style.strokeWidth / 2 : 0));
    const double tailSide = 24 + edge;
    const double otherSide = 18 + edge;
    return style.isOutgoing ? QMarginsF(otherSide, 18 + edge, tailSide, 20 + edge)
                            : QMarginsF(tailSide, 18 + edge, otherSide, 20 + edge);
}

void paintBubble(QPainter *painter, const QRectF &bounds, const MessageBubbleStyle &style)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(messageBubblePath(bounds, style.isOutgoing, style.inset), style.fill);
    if (hasStroke(style)) {
        // Stroked inside the edge: the outline moved in by half the line width.
        painter->setPen(QPen(style.stroke, style.strokeWidth));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(
            messageBubblePath(bounds, style.isOutgoing, style.inset + style.strokeWidth / 2));
    }
}

// Paints the picture for a key. An outgoing style without inset or stroke is 18 + 2 + 24 = 44 wide
// and 18 + 2 + 20 = 40 high, thus 88 x 80 pixels at a ratio of 2.
MessageBubblePatch drawPatch(const PatchKey &key)
{
    QMarginsF margins = cornerSizes(key.style);
    QSizeF size(margins.left() + patchStretch + margins.right(),
                margins.top() + patchStretch + margins.bottom());
    // A side drawn whole has no fixed corner parts: its margins become 0 and the picture already
    // has the full length.
    if (key.wholeWidth > 0) {
        size.setWidth(key.wholeWidth);
        margins.setLeft(0);
        margins.setRight(0);
    }
    if (key.wholeHeight > 0) {
        size.setHeight(key.wholeHeight);
        margins.setTop(0);
        margins.setBottom(0);
    }
    const double ratio = key.style.devicePixelRatio;
    // Rounded up so that a fractional last pixel is not cut off, and at least 1 because a painter
    // cannot work on an empty image.
    QImage image(std::max(1, int(std::ceil(size.width() * ratio))),
                 std::max(1, int(std::ceil(size.height() * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    // Set before painting, so that the painter takes its coordinates in device-independent units.
    image.setDevicePixelRatio(ratio);
    // A new QImage holds uninitialised memory, and the bubble does not cover the corners.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintBubble(&painter, QRectF(QPointF(0, 0), size), key.style);
    painter.end();
    return {image, margins};
}

// A handful of styles in use at once (two directions, light or dark, a highlighted or failed
// bubble) and the short bubbles' heights: the cache is emptied when it grows past that.
MessageBubblePatch sharedPatch(const PatchKey &key)
{
    static QMutex mutex;
    static QHash<PatchKey, MessageBubblePatch> patches;
    // Held while drawing too, so two render threads that want the same key do not both paint it.
    const QMutexLocker locker(&mutex);
    if (const auto found = patches.constFind(key); found != patches.cend())
        return *found;
    // Clearing does not disturb patches handed out earlier: they are copies that keep the image
    // data alive through implicit sharing.
    if (patches.size() >= 64)
        patches.clear();
    return *patches.insert(key, drawPatch(key));
}

// Decides each side separately. With the 44 x 40 minimum of a plain outgoing style, a bubble of
// 200 x 36 gets wholeWidth 0 and wholeHeight 36: it stretches sideways but is drawn for its
// height.
PatchKey patchKeyFor(const MessageBubbleStyle &style, const QSizeF &size)
{
    const QMarginsF corners = cornerSizes(style);
    PatchKey key{style};
    if (size.width() < corners.left() + corners.right() + patchStretch)
        key.wholeWidth = size.width();
    if (size.height() < corners.top() + corners.bottom() + patchStretch)
        key.wholeHeight = size.height();
    return key;
}

} // namespace

// Both whole lengths stay 0, so the result is the stretchable picture whatever size the caller has
// in mind.
MessageBubblePatch messageBubblePatch(const MessageBubbleStyle &style)
{
    return sharedPatch(PatchKey{style});
}

MessageBubbleShape::MessageBubbleShape(QQuickItem *parent) : QQuickItem(parent)
{
    // Without this flag the scene graph does not call updatePaintNode.
    setFlag(ItemHasContents);
    connect(this, &MessageBubbleShape::shapeChanged, this, [this] { update(); });
}

// Leaves early on an equal value, so a binding that is evaluated again to the same result causes
// neither a signal nor a repaint.
template <class T> void MessageBubbleShape::set(T &field, const T &value)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT shapeChanged();
}

void MessageBubbleShape::setIsOutgoing(bool value)
{
    set(m_style.isOutgoing, value);
}
void MessageBubbleShape::setInsetAmount(double value)
{
    set(m_style.inset, value);
}
void MessageBubbleShape::setFillColor(const QColor &value)
{
    set(m_style.fill, value);
}
void MessageBubbleShape::setStrokeColor(const QColor &value)
{
    set(m_style.stroke, value);
}
void MessageBubbleShape::setStrokeWidth(double value)
{
    set(m_style.strokeWidth, value);
}

void MessageBubbleShape::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A mere move needs no repaint, as the item's position is applied outside its node.
    if (newGeometry.size() != oldGeometry.size())
        update();
}

void MessageBubbleShape::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    // Another pixel ratio needs a picture of another density, and another window may bring a
    // different ratio.
    if (change == ItemDevicePixelRatioHasChanged || change == ItemSceneChange)
        update();
}

QSGNode *MessageBubbleShape::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    const QSizeF size = this->size();
    // The returned node replaces the old one, so the old one is deleted here. When the item has a
    // size again, oldNode is null and a new node is built.
    if (size.isEmpty() || !window()) {
        delete oldNode;
        return nullptr;
    }
    // The ratio goes into a copy, so m_style keeps just what the properties set, while the
    // comparison with m_nodeStyle still notices a changed ratio.
    MessageBubbleStyle style = m_style;
    style.devicePixelRatio = window()->effectiveDevicePixelRatio();
    const PatchKey key = patchKeyFor(style, size);
    auto *node = static_cast<QSGNinePatchNode *>(oldNode);
    // A short side's picture is drawn for that length: it changes with the size.
    const QSizeF whole(key.wholeWidth, key.wholeHeight);
    // A new node has no texture yet, so it must be filled even when the remembered style and
    // lengths still match.
    if (!node || m_nodeStyle != style || m_nodeWhole != whole) {
        if (!node)
            node = window()->createNinePatchNode();
        const MessageBubblePatch patch = sharedPatch(key);
        // The node owns the texture; the picture behind it is the shared one.
        node->setTexture(createItemTexture(window(), patch.image));
        node->setPadding(patch.margins.left(), patch.margins.top(), patch.margins.right(),
                         patch.margins.bottom());
        node->setDevicePixelRatio(style.devicePixelRatio);
        m_nodeStyle = style;
        m_nodeWhole = whole;
    }
    // Needed on each pass, because a stretched bubble changes size without getting a new texture.
    // The update() after it makes the node rebuild its geometry from the values set above.
    node->setBounds(QRectF(QPointF(0, 0), size));
    node->update();
    return node;
}

} // namespace palomet::ui
