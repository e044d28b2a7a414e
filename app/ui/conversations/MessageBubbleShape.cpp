#include "MessageBubbleShape.h"

#include <QPainter>

namespace palomet::ui {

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

MessageBubbleShape::MessageBubbleShape(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &MessageBubbleShape::shapeChanged, this, [this] { update(); });
}

template <class T> void MessageBubbleShape::set(T &field, const T &value)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT shapeChanged();
}

void MessageBubbleShape::setIsOutgoing(bool value)
{
    set(m_isOutgoing, value);
}
void MessageBubbleShape::setInsetAmount(double value)
{
    set(m_insetAmount, value);
}
void MessageBubbleShape::setFillColor(const QColor &value)
{
    set(m_fillColor, value);
}
void MessageBubbleShape::setStrokeColor(const QColor &value)
{
    set(m_strokeColor, value);
}
void MessageBubbleShape::setStrokeWidth(double value)
{
    set(m_strokeWidth, value);
}

void MessageBubbleShape::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(0, 0, width(), height());
    painter->fillPath(messageBubblePath(bounds, m_isOutgoing, m_insetAmount), m_fillColor);
    if (m_strokeColor.alpha() > 0 && m_strokeWidth > 0) {
        // Stroked inside the edge: the outline moved in by half the line width.
        QPen pen(m_strokeColor, m_strokeWidth);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(
            messageBubblePath(bounds, m_isOutgoing, m_insetAmount + m_strokeWidth / 2));
    }
}

} // namespace palomet::ui
