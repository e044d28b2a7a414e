#include "RoundedImage.h"

#include "AttachmentImage.h"
#include "Attachments.h"

#include "services/LinkPreviewPictures.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace palomet::ui {

QPainterPath roundedPicturePath(const QRectF &rect, double topRadius, double bottomRadius)
{
    const double limit = std::min(rect.width(), rect.height()) / 2;
    const double top = std::clamp(topRadius, 0.0, limit);
    const double bottom = std::clamp(bottomRadius, 0.0, limit);
    QPainterPath path;
    path.moveTo(rect.left(), rect.top() + top);
    path.arcTo(QRectF(rect.left(), rect.top(), 2 * top, 2 * top), 180, -90);
    path.lineTo(rect.right() - top, rect.top());
    path.arcTo(QRectF(rect.right() - 2 * top, rect.top(), 2 * top, 2 * top), 90, -90);
    path.lineTo(rect.right(), rect.bottom() - bottom);
    path.arcTo(
        QRectF(rect.right() - 2 * bottom, rect.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 0,
        -90);
    path.lineTo(rect.left() + bottom, rect.bottom());
    path.arcTo(QRectF(rect.left(), rect.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 270, -90);
    path.closeSubpath();
    return path;
}

namespace {

// The pictures' decodes, two at a time: a list scrolled through a thousand link previews or
// photos would otherwise start one on every thread of the global pool (one per core), each thread
// growing a heap of its own, beside the window's own work.
struct RoundedImageDecoding
{
    RoundedImageDecoding() { pool.setMaxThreadCount(2); }
    QThreadPool pool;
};

QThreadPool *roundedImageDecoding()
{
    static RoundedImageDecoding decoding;
    return &decoding.pool;
}

} // namespace

RoundedImage::RoundedImage(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void RoundedImage::paintPicture(QPainter *painter, const QImage &image, const QRectF &target,
                                double topRadius, double bottomRadius)
{
    if (image.isNull() || target.isEmpty())
        return;
    // Fill the target and crop what sticks out, keeping the middle.
    const double scale = std::max(target.width() / image.width(), target.height() / image.height());
    QTransform transform;
    transform.translate(target.center().x() - image.width() * scale / 2,
                        target.center().y() - image.height() * scale / 2);
    transform.scale(scale, scale);
    QBrush brush(image);
    brush.setTransform(transform);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setPen(Qt::NoPen);
    painter->setBrush(brush);
    painter->drawPath(roundedPicturePath(target, topRadius, bottomRadius));
    painter->restore();
}

void RoundedImage::paint(QPainter *painter)
{
    paintPicture(painter, m_image, QRectF(0, 0, width(), height()), m_topRadius, m_bottomRadius);
}

QImage RoundedImage::decodeForFill(const QByteArray &bytes, const QSize &bound, int minimumSide)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (stored.isValid()) {
        // The reader scales before it turns the picture upright.
        const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
        const QSize upright = turned ? stored.transposed() : stored;
        const QSize target = pictureDecodeSize(upright, bound, minimumSide);
        if (target != upright)
            reader.setScaledSize(turned ? target.transposed() : target);
    }
    return reader.read();
}

QImage RoundedImage::load(const QUrl &source, const QSize &bound, int minimumSide)
{
    QByteArray bytes;
    if (source.scheme() == QLatin1String("data")) {
        const QByteArray encoded = source.toEncoded();
        const qsizetype comma = encoded.indexOf(',');
        if (comma < 0)
            return {};
        const QByteArray header = encoded.left(comma);
        const QByteArray payload = QByteArray::fromPercentEncoding(encoded.mid(comma + 1));
        bytes = header.endsWith(";base64") ? QByteArray::fromBase64(payload) : payload;
    } else if (source.scheme() == QLatin1String("image")) {
        bytes = source.host() == QLatin1String(LinkPreviewPictures::host)
                    ? LinkPreviewPictures::heldBytes(source)
                    : InlineImageProvider::heldBytes(source);
    } else if (source.isLocalFile()) {
        QFile file(source.toLocalFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        bytes = file.readAll();
    }
    if (bytes.isEmpty())
        return {};
    return minimumSide > 0 ? decodeForFill(bytes, bound, minimumSide)
                           : InlineImageProvider::decode(bytes, bound);
}

void RoundedImage::setSource(const QUrl &source)
{
    if (source == m_source)
        return;
    m_source = source;
    Q_EMIT sourceChanged();
    reload();
}

void RoundedImage::setSourceSize(const QSize &size)
{
    if (size == m_sourceSize)
        return;
    m_sourceSize = size;
    Q_EMIT sourceSizeChanged();
    reload();
}

void RoundedImage::setMinimumSide(int side)
{
    if (side == m_minimumSide)
        return;
    m_minimumSide = side;
    Q_EMIT minimumSideChanged();
    reload();
}

void RoundedImage::setTopRadius(double radius)
{
    if (radius == m_topRadius)
        return;
    m_topRadius = radius;
    Q_EMIT shapeChanged();
    update();
}

void RoundedImage::setBottomRadius(double radius)
{
    if (radius == m_bottomRadius)
        return;
    m_bottomRadius = radius;
    Q_EMIT shapeChanged();
    update();
}

void RoundedImage::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    reload();
}

void RoundedImage::setStatus(Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void RoundedImage::reload()
{
    if (!isComponentComplete())
        return;
    if (m_watcher) {
        m_watcher->disconnect(this);
        m_watcher->deleteLater();
        m_watcher = nullptr;
    }
    m_image = QImage();
    setImplicitSize(0, 0);
    update();
    if (m_source.isEmpty()) {
        setStatus(Null);
        return;
    }
    setStatus(Loading);
    m_watcher = new QFutureWatcher<QImage>(this);
    connect(m_watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher = m_watcher]() {
        m_image = watcher->result();
        m_watcher = nullptr;
        watcher->deleteLater();
        setImplicitSize(m_image.width(), m_image.height());
        update();
        setStatus(m_image.isNull() ? Error : Ready);
    });
    m_watcher->setFuture(QtConcurrent::run(roundedImageDecoding(), &RoundedImage::load, m_source,
                                           m_sourceSize, m_minimumSide));
}

} // namespace palomet::ui
