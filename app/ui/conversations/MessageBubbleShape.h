#pragma once

#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace palomet::ui {

// The outline of a chat bubble with its tail at the bottom right (outgoing) or bottom left
// (incoming), inside `rect` moved inwards by `inset` on every side. The corner radius is a fixed
// 18; the body's bottom edge runs 2 above the rectangle's bottom, which only the tail tip reaches.
QPainterPath messageBubblePath(const QRectF &rect, bool isOutgoing, double inset = 0);

// The bubble behind a message: messageBubblePath filled, and outlined inside its edge when a
// stroke colour is set (incoming bubbles).
class MessageBubbleShape : public QQuickPaintedItem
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

    void paint(QPainter *painter) override;

    bool isOutgoing() const { return m_isOutgoing; }
    void setIsOutgoing(bool value);
    double insetAmount() const { return m_insetAmount; }
    void setInsetAmount(double value);
    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor &value);
    QColor strokeColor() const { return m_strokeColor; }
    void setStrokeColor(const QColor &value);
    double strokeWidth() const { return m_strokeWidth; }
    void setStrokeWidth(double value);

Q_SIGNALS:
    void shapeChanged();

private:
    template <class T> void set(T &field, const T &value);

    bool m_isOutgoing = false;
    double m_insetAmount = 0;
    QColor m_fillColor = Qt::transparent;
    QColor m_strokeColor = Qt::transparent;
    double m_strokeWidth = 1;
};

} // namespace palomet::ui
