#include "RoundedImage.h"

#include "AttachmentImage.h"
#include "Attachments.h"

#include "common/ItemTextures.h"

#include "services/LinkPreviewPictures.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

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

struct OwnPool
{
    explicit OwnPool(int threads) { pool.setMaxThreadCount(threads); }
    QThreadPool pool;
};

// The pictures' decodes, two at a time: a list scrolled through a thousand link previews or
// photos would otherwise start one on every thread of the global pool (one per core), each thread
// growing a heap of its own, beside the window's own work.
QThreadPool *roundedImageDecoding()
{
    static OwnPool decoding(2);
    return &decoding.pool;
}

// The drawings for the item's size, on a thread of their own: a picture already decoded and
// ready to show is not left blank while the decodes of a list of pictures go first.
QThreadPool *roundedImageDrawing()
{
    static OwnPool drawing(1);
    return &drawing.pool;
}

} // namespace

// Counts what the pictures of one window took in since its frame began. Made on the event-loop
// thread; read and reset during the window's synchronisation, while that thread waits.
class FrameUploads : public QObject
{
public:
    static FrameUploads *of(QQuickWindow *window)
    {
        // Found by name: the class has no meta-object of its own to be told apart by.
        if (auto *existing = window->findChild<QObject *>(name(), Qt::FindDirectChildrenOnly))
            return static_cast<FrameUploads *>(existing);
        auto *uploads = new FrameUploads(window);
        uploads->setObjectName(name());
        connect(window, &QQuickWindow::beforeSynchronizing, uploads,
                [uploads]() { uploads->m_taken = 0; }, Qt::DirectConnection);
        return uploads;
    }
    // True when this frame may take in `bytes` more.
    bool take(qsizetype bytes)
    {
        if (m_taken > 0 && m_taken + bytes > RoundedImage::frameUploadBudgetBytes)
            return false;
        m_taken += bytes;
        return true;
    }

private:
    explicit FrameUploads(QObject *parent) : QObject(parent) {}
    static QString name() { return QStringLiteral("palomet-frame-uploads"); }
    qsizetype m_taken = 0;
};

RoundedImage::RoundedImage(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

RoundedImage::~RoundedImage() = default;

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

QImage RoundedImage::drawShown(const QImage &image, const QSize &pixelSize, double devicePixelRatio,
                               double topRadius, double bottomRadius)
{
    if (image.isNull() || pixelSize.isEmpty() || devicePixelRatio <= 0)
        return {};
    QImage shown(pixelSize, QImage::Format_ARGB32_Premultiplied);
    if (shown.isNull())
        return {};
    shown.fill(Qt::transparent);
    shown.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&shown);
    paintPicture(&painter, image, QRectF(QPointF(0, 0), QSizeF(pixelSize) / devicePixelRatio),
                 topRadius, bottomRadius);
    painter.end();
    return shown;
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
    redraw();
}

void RoundedImage::setBottomRadius(double radius)
{
    if (radius == m_bottomRadius)
        return;
    m_bottomRadius = radius;
    Q_EMIT shapeChanged();
    redraw();
}

void RoundedImage::componentComplete()
{
    QQuickItem::componentComplete();
    reload();
}

void RoundedImage::setStatus(Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void RoundedImage::dropWatchers()
{
    for (QFutureWatcher<QImage> **watcher : {&m_watcher, &m_drawWatcher}) {
        if (*watcher) {
            (*watcher)->disconnect(this);
            (*watcher)->deleteLater();
            *watcher = nullptr;
        }
    }
}

void RoundedImage::reload()
{
    if (!isComponentComplete())
        return;
    dropWatchers();
    m_decoded = QImage();
    m_drawn = QImage();
    // What the node shows is the earlier address's picture: the new one is drawn whatever its
    // size.
    m_drawnFor = m_drawing = m_shown = Drawing();
    m_nodeStale = true;
    setImplicitSize(0, 0);
    update();
    if (m_source.isEmpty()) {
        setStatus(Null);
        return;
    }
    setStatus(Loading);
    m_watcher = new QFutureWatcher<QImage>(this);
    connect(m_watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher = m_watcher]() {
        m_decoded = watcher->result();
        m_watcher = nullptr;
        watcher->deleteLater();
        setImplicitSize(m_decoded.width(), m_decoded.height());
        setStatus(m_decoded.isNull() ? Error : Ready);
        redraw();
    });
    m_watcher->setFuture(QtConcurrent::run(roundedImageDecoding(), &RoundedImage::load, m_source,
                                           m_sourceSize, m_minimumSide));
}

RoundedImage::Drawing RoundedImage::wantedDrawing() const
{
    Drawing wanted;
    if (!window())
        return wanted;
    wanted.devicePixelRatio = window()->effectiveDevicePixelRatio();
    // A side is at most a large screen's: a runaway binding does not ask for gigabytes.
    constexpr int largestSide = 8192;
    const auto pixels = [&](double side) {
        return std::clamp(int(std::ceil(side * wanted.devicePixelRatio - 0.01)), 0, largestSide);
    };
    wanted.pixelSize = QSize(pixels(width()), pixels(height()));
    wanted.topRadius = m_topRadius;
    wanted.bottomRadius = m_bottomRadius;
    return wanted;
}

void RoundedImage::redraw()
{
    if (m_status != Ready)
        return;
    const Drawing wanted = wantedDrawing();
    if (wanted.pixelSize.isEmpty())
        return;
    if (m_drawWatcher) {
        // The newest wish is drawn when this one is done.
        return;
    }
    if (m_drawn.isNull() ? wanted == m_shown : wanted == m_drawnFor)
        return;
    m_drawing = wanted;
    m_drawWatcher = new QFutureWatcher<QImage>(this);
    connect(m_drawWatcher, &QFutureWatcher<QImage>::finished, this,
            [this, watcher = m_drawWatcher]() {
                const QImage drawn = watcher->result();
                m_drawWatcher = nullptr;
                watcher->deleteLater();
                if (drawn.isNull()) {
                    // The address holds no picture any more: what is shown stays, and when
                    // nothing is shown the owner is told.
                    m_drawing = Drawing();
                    if (m_shown == Drawing())
                        Q_EMIT pictureLost();
                    return;
                }
                m_drawn = drawn;
                m_drawnFor = m_drawing;
                m_decoded = QImage();
                update();
                redraw();
            });
    // Before its first drawing the decoded picture is at hand; after it, the address is read
    // again (its bytes are held by their owner, or in the file).
    m_drawWatcher->setFuture(QtConcurrent::run(
        roundedImageDrawing(), [decoded = m_decoded, source = m_source, bound = m_sourceSize,
                                minimumSide = m_minimumSide, wanted]() {
            const QImage picture = decoded.isNull() ? load(source, bound, minimumSide) : decoded;
            return drawShown(picture, wanted.pixelSize, wanted.devicePixelRatio, wanted.topRadius,
                             wanted.bottomRadius);
        }));
}

QSGNode *RoundedImage::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGImageNode *>(oldNode);
    if (!node)
        m_shown = Drawing();
    if (m_status != Ready || (m_nodeStale && m_drawn.isNull())) {
        // The picture of an earlier address is not shown while the new one is drawn.
        m_nodeStale = false;
        delete node;
        m_shown = Drawing();
        return nullptr;
    }
    if (!m_drawn.isNull() && m_uploads && !m_uploads->take(m_drawn.sizeInBytes())) {
        // This frame took in enough: the next one takes this picture, and until then what is
        // shown stays.
        QMetaObject::invokeMethod(this, &QQuickItem::update, Qt::QueuedConnection);
        if (!node || m_nodeStale) {
            delete node;
            m_shown = Drawing();
            return nullptr;
        }
    } else if (!m_drawn.isNull()) {
        // A new node for the new texture, which the node owns and deletes with itself.
        delete node;
        node = window()->createImageNode();
        node->setTexture(createItemTexture(window(), m_drawn));
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        m_shown = m_drawnFor;
        m_nodeStale = false;
        // The texture holds the only copy from here on.
        m_drawn = QImage();
    } else if (!node) {
        // Nothing drawn yet, or the scene graph let the picture go with its node (a new window,
        // a scene graph made again): it is drawn again from the address.
        QMetaObject::invokeMethod(this, &RoundedImage::redraw, Qt::QueuedConnection);
        return nullptr;
    }
    node->setRect(QRectF(QPointF(0, 0), size()));
    node->setSourceRect(QRectF(QPointF(0, 0), node->texture()->textureSize()));
    // A drawing made for the item's size is shown pixel for pixel: sampled between pixels (the
    // item at a fractional position in a scrolled list) it would blur a small picture. Only one
    // stretched to a new size meanwhile is smoothed.
    node->setFiltering(node->texture()->textureSize() == wantedDrawing().pixelSize
                           ? QSGTexture::Nearest
                           : QSGTexture::Linear);
    return node;
}

void RoundedImage::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        // Until the new size's drawing is there, the one shown is stretched to the new size.
        update();
        redraw();
    }
}

void RoundedImage::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange)
        m_uploads = value.window ? FrameUploads::of(value.window) : nullptr;
    if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged)
        redraw();
}

void RoundedImage::releaseResources()
{
    QQuickItem::releaseResources();
    m_shown = Drawing();
}

} // namespace palomet::ui
