// A rounded picture as the scene graph shows it: drawn for the item's size (cropped, not
// stretched), with its corners rounded, and shown again after its node was let go.

#include "conversations/RoundedImage.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QPainter>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace palomet::ui {
namespace {

// Three stripes (red | green | blue unless said otherwise), as a data: address.
QUrl stripesAddress(QColor left = Qt::red, QColor middle = Qt::green, QColor right = Qt::blue)
{
    QImage picture(300, 100, QImage::Format_RGB32);
    QPainter stripes(&picture);
    stripes.fillRect(0, 0, 100, 100, left);
    stripes.fillRect(100, 0, 100, 100, middle);
    stripes.fillRect(200, 0, 100, 100, right);
    stripes.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return QUrl(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));
}

struct Sample
{
    QPoint at; // in the item
    QColor colour;
};

// Waits until the window shows every sample (a colour channel off by at most a few shades).
bool shows(QQuickWindow &window, QQuickItem &item, const std::vector<Sample> &samples,
           QString *seen)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        const QImage image = window.grabWindow();
        bool all = true;
        seen->clear();
        for (const Sample &sample : samples) {
            const QPoint at =
                (item.mapToScene(sample.at) * window.effectiveDevicePixelRatio()).toPoint();
            const QColor colour = image.pixelColor(at);
            *seen += QStringLiteral("(%1,%2)=%3 ")
                         .arg(sample.at.x())
                         .arg(sample.at.y())
                         .arg(colour.name());
            all = all && std::abs(colour.red() - sample.colour.red()) <= 8 &&
                  std::abs(colour.green() - sample.colour.green()) <= 8 &&
                  std::abs(colour.blue() - sample.colour.blue()) <= 8;
        }
        if (all)
            return true;
        QTest::qWait(10);
    }
    return false;
}

TEST(RoundedImageTest, ShowsThePictureDrawnForItsSizeAndAfterItsNodeWasLetGo)
{
    QQuickWindow window;
    window.setColor(Qt::white);
    window.resize(340, 140);
    struct MadeByQml : RoundedImage
    {
        using RoundedImage::classBegin;
        using RoundedImage::componentComplete;
    } item;
    item.classBegin();
    item.setParentItem(window.contentItem());
    item.setPosition(QPointF(10, 10));
    item.setSize(QSizeF(100, 100));
    item.setTopRadius(20);
    item.setBottomRadius(20);
    item.setSource(stripesAddress());
    item.componentComplete();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QString seen;
    // Square: the middle third, edge to edge, and the window through the rounded corners.
    EXPECT_TRUE(shows(window, item,
                      {{{50, 50}, Qt::green},
                       {{1, 50}, Qt::green},
                       {{98, 50}, Qt::green},
                       {{1, 1}, Qt::white},
                       {{98, 98}, Qt::white}},
                      &seen))
        << seen.toStdString();

    // Three times as wide: the whole picture, drawn again rather than the square stretched.
    item.setSize(QSizeF(300, 100));
    EXPECT_TRUE(shows(window, item,
                      {{{30, 50}, Qt::red},
                       {{150, 50}, Qt::green},
                       {{270, 50}, Qt::blue},
                       {{1, 1}, Qt::white},
                       {{298, 1}, Qt::white}},
                      &seen))
        << seen.toStdString();

    // Square corners when asked.
    item.setTopRadius(0);
    item.setBottomRadius(0);
    EXPECT_TRUE(shows(window, item, {{{1, 1}, Qt::red}, {{298, 98}, Qt::blue}}, &seen))
        << seen.toStdString();

    // Into another window: the first one's node went with it, the picture is drawn again.
    QQuickWindow other;
    other.setColor(Qt::white);
    other.resize(340, 140);
    item.setParentItem(other.contentItem());
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    EXPECT_TRUE(shows(other, item, {{{30, 50}, Qt::red}, {{270, 50}, Qt::blue}}, &seen))
        << seen.toStdString();
    EXPECT_EQ(item.status(), RoundedImage::Ready);

    // A new address at the same size (an attachment's inline bytes, then its file), taken in
    // while no frame is drawn: the new picture, not a blank.
    other.hide();
    item.setSource(stripesAddress(Qt::blue, Qt::green, Qt::red));
    EXPECT_TRUE(QTest::qWaitFor([&] { return item.status() == RoundedImage::Ready; }));
    QTest::qWait(50);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    EXPECT_TRUE(shows(other, item, {{{30, 50}, Qt::blue}, {{270, 50}, Qt::red}}, &seen))
        << seen.toStdString();
    item.setParentItem(nullptr);
}

TEST(RoundedImageTest, PicturesReadyTogetherShowOverAFewFramesWithinTheBudget)
{
    struct MadeByQml : RoundedImage
    {
        using RoundedImage::classBegin;
        using RoundedImage::componentComplete;
    };
    // Twelve pictures of a mebibyte each, drawn while no frame is made; each its own colour.
    constexpr int side = 512;
    constexpr int columns = 4;
    constexpr int count = 12;
    QQuickWindow window;
    window.setColor(Qt::white);
    window.resize(columns * side, (count / columns) * side);
    std::vector<std::unique_ptr<MadeByQml>> items;
    std::vector<QColor> colours;
    for (int i = 0; i < count; ++i) {
        colours.push_back(QColor::fromHsv(i * 360 / count, 255, 200));
        auto item = std::make_unique<MadeByQml>();
        item->classBegin();
        item->setParentItem(window.contentItem());
        item->setPosition(QPointF((i % columns) * side, (i / columns) * side));
        item->setSize(QSizeF(side, side));
        item->setSource(stripesAddress(colours.back(), colours.back(), colours.back()));
        item->componentComplete();
        items.push_back(std::move(item));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return std::all_of(items.begin(), items.end(),
                           [](const auto &item) { return item->status() == RoundedImage::Ready; });
    }));
    QTest::qWait(300);
    const auto shownCount = [&](const QImage &frame) {
        int shown = 0;
        for (int i = 0; i < count; ++i) {
            const QPoint middle =
                (items[std::size_t(i)]->mapToScene(QPointF(side / 2, side / 2)) *
                 window.effectiveDevicePixelRatio())
                    .toPoint();
            const QColor seen = frame.pixelColor(middle);
            if (std::abs(seen.hue() - colours[std::size_t(i)].hue()) <= 3 &&
                seen.saturation() > 200)
                ++shown;
        }
        return shown;
    };
    // The first frame takes no more than its budget allows (fewer when a drawing is late on a
    // busy machine); the next frames the rest.
    const qsizetype perPicture = qsizetype(side) * side * 4;
    const int perFrame = int(std::max<qsizetype>(1, RoundedImage::frameUploadBudgetBytes /
                                                        perPicture));
    ASSERT_LT(perFrame, count);
    const int first = shownCount(window.grabWindow());
    EXPECT_LE(first, perFrame);
    int frames = 1;
    int shown = first;
    QElapsedTimer timer;
    timer.start();
    // The drawings are made off the event loop: a busy machine can take seconds over them.
    while (shown < count && timer.elapsed() < 30000) {
        QTest::qWait(5);
        shown = shownCount(window.grabWindow());
        ++frames;
    }
    EXPECT_EQ(shown, count);
    EXPECT_GE(frames, (count + perFrame - 1) / perFrame);
}

} // namespace
} // namespace palomet::ui
