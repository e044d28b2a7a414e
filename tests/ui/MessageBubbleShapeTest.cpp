// The bubble as the scene graph draws it: the same as its outline painted whole, at any size.

#include "conversations/MessageBubbleShape.h"

#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace palomet::ui {
namespace {

struct BubbleCase
{
    const char *name;
    bool isOutgoing;
    QColor stroke;
    double inset;
    QSizeF size;
};

// The bubble painted whole, as a painted item of its size draws it.
QImage paintedWhole(const BubbleCase &bubble, const QColor &fill, const QSize &canvas,
                    const QPointF &at, double devicePixelRatio)
{
    QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(at, bubble.size);
    // The tail's curve dips a quarter point below the bottom: an item draws within its bounds.
    painter.setClipRect(bounds);
    painter.fillPath(messageBubblePath(bounds, bubble.isOutgoing, bubble.inset), fill);
    if (bubble.stroke.alpha() > 0) {
        painter.setPen(QPen(bubble.stroke, 1));
        painter.drawPath(messageBubblePath(bounds, bubble.isOutgoing, bubble.inset + 0.5));
    }
    return image;
}

TEST(MessageBubbleShapeTest, LooksAsItsOutlinePaintedWholeAtEverySize)
{
    const QColor fill(40, 120, 230);
    const QColor stroke(0, 0, 0, 40);
    const BubbleCase cases[] = {
        {"outgoing", true, Qt::transparent, 0, QSizeF(200, 60)},
        {"incoming with an edge", false, stroke, 0, QSizeF(200, 60)},
        {"one short line", true, Qt::transparent, 0, QSizeF(44, 35)},
        {"short incoming", false, stroke, 0, QSizeF(44, 35)},
        {"as tall as a hundred cards", false, stroke, 0, QSizeF(330, 1500)},
        {"inset", true, stroke, 3, QSizeF(120, 80)},
        {"narrow and tall", true, Qt::transparent, 0, QSizeF(40, 300)},
    };
    for (const BubbleCase &bubble : cases) {
        SCOPED_TRACE(bubble.name);
        const QSize canvas(bubble.size.toSize() + QSize(20, 20));
        QQuickWindow window;
        window.setColor(Qt::white);
        window.resize(canvas);
        MessageBubbleShape shape(window.contentItem());
        shape.setPosition(QPointF(10, 10));
        shape.setSize(bubble.size);
        shape.setIsOutgoing(bubble.isOutgoing);
        shape.setFillColor(fill);
        shape.setStrokeColor(bubble.stroke);
        shape.setInsetAmount(bubble.inset);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QImage shown = window.grabWindow().convertToFormat(QImage::Format_RGB32);
        // At the screen's pixel ratio (QT_SCALE_FACTOR=2 runs the table at twice the density).
        const QImage expected = paintedWhole(bubble, fill, shown.size(), QPointF(10, 10),
                                             window.effectiveDevicePixelRatio())
                                    .convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), expected.size());
        // Antialiased edges may differ by a shade; a misplaced corner or tail, a stretched
        // curve or a gap differs by far more, over many pixels.
        int differing = 0;
        int worst = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb a = shown.pixel(x, y), b = expected.pixel(x, y);
                const int difference =
                    std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
                worst = std::max(worst, difference);
                differing += difference > 24 ? 1 : 0;
            }
        }
        EXPECT_LE(differing, 4) << "worst " << worst;
    }
}

} // namespace
} // namespace palomet::ui
