#pragma once

#include <QColor>
#include <QImage>
#include <QMarginsF>
#include <QPainterPath>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace palomet::ui {

// The outline of a chat bubble with its tail at the bottom right (outgoing) or bottom left
// (incoming), inside `rect` moved inwards by `inset` on every side. The corner radius is a fixed
// 18; the body's bottom edge runs 2 above the rectangle's bottom, which only the tail tip reaches.
QPainterPath messageBubblePath(const QRectF &rect, bool isOutgoing, double inset = 0);

// How a bubble looks, apart from its size.
struct MessageBubbleStyle
{
    bool isOutgoing = false;
    double inset = 0;
    QColor fill = Qt::transparent;
    QColor stroke = Qt::transparent;
    double strokeWidth = 1;
    double devicePixelRatio = 1;

    bool operator==(const MessageBubbleStyle &) const = default;
};

// A bubble of any size drawn from one small picture: its corners and tail are drawn as they are
// and the straight stretches between them are stretched. `margins` are the corner parts' sizes,
// in device-independent pixels; the picture's device pixel ratio is the style's.
struct MessageBubblePatch
{
    QImage image;
    QMarginsF margins;
};

// The patch of `style`, drawn once and shared by every bubble of that style.
MessageBubblePatch messageBubblePatch(const MessageBubbleStyle &style);

// The bubble behind a message: messageBubblePath filled, and outlined inside its edge when a
// stroke colour is set (incoming bubbles). Every bubble of a style shares one small picture:
// a bubble as tall as a hundred attachment cards costs no picture of its own size.
class MessageBubbleShape : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isOutgoing READ isOutgoing WRITE setIsOutgoing NOTIFY shapeChanged)
    Q_PROPERTY(double insetAmount READ insetAmount WRITE setInsetAmount NOTIFY shapeChanged)
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY shapeChanged)
    Q_PROPERTY(QColor strokeColor READ strokeColor WRITE setStrokeColor NOTIFY shapeChanged)
    Q_PROPERTY(double strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY shapeChanged)

public:
    explicit MessageBubbleShape(QQuickItem *parent = nullptr);

    bool isOutgoing() const { return m_style.isOutgoing; }
    void setIsOutgoing(bool value);
    double insetAmount() const { return m_style.inset; }
    void setInsetAmount(double value);
    QColor fillColor() const { return m_style.fill; }
    void setFillColor(const QColor &value);
    QColor strokeColor() const { return m_style.stroke; }
    void setStrokeColor(const QColor &value);
    double strokeWidth() const { return m_style.strokeWidth; }
    void setStrokeWidth(double value);

Q_SIGNALS:
    void shapeChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    template <class T> void set(T &field, const T &value);

    MessageBubbleStyle m_style;
    // The style whose picture the node holds; the node takes a new one when they differ.
    MessageBubbleStyle m_nodeStyle;
    QSizeF m_nodeWhole;
};

} // namespace palomet::ui
