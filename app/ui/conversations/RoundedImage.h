#pragma once

#include <QFutureWatcher>
#include <QImage>
#include <QPointer>
#include <QPainterPath>
#include <QQuickItem>
#include <QSize>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace palomet::ui {

// The outline of a picture whose top corners are rounded by `topRadius` and bottom corners by
// `bottomRadius` (each at most half the shorter side).
QPainterPath roundedPicturePath(const QRectF &rect, double topRadius, double bottomRadius);

// A picture that fills its item, cropped to the item's proportions (as an Image with
// PreserveAspectCrop) and with rounded corners, so that it follows the rounded card or bubble it
// sits in: Qt Quick clips only to rectangles. The data:, file:, inline image
// (image://palomet-inline/...) or link-preview picture (image://palomet-linkpreview/...) address
// is read and decoded off the event-loop thread, bounded by sourceSize (a side of 0 is not
// bounded); the implicit size is the decoded picture's size. With a minimumSide (device pixels),
// the item is drawn as fittedPictureSize(picture, sourceSize, minimumSide) says, and the picture
// is decoded from the original at the size that fills that sharply (pictureDecodeSize): a very
// thin picture is then not decoded to a sliver and stretched.
//
// Once the item has its size, the picture is cropped, scaled to the item's device pixels and
// its corners rounded off the event-loop thread too, and handed to the scene graph as it is: no
// painted layer of the item's size, and no copy kept beside the texture. A new size or radius is
// drawn again from the address.
//
// A window takes in at most frameUploadBudgetBytes of new pictures per frame (always at least
// one): when a long message's hundred pictures are all drawn at once, they show over a few
// frames rather than holding one frame for them all.
class FrameUploads;
class RoundedImage : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QSize sourceSize READ sourceSize WRITE setSourceSize NOTIFY sourceSizeChanged)
    Q_PROPERTY(int minimumSide READ minimumSide WRITE setMinimumSide NOTIFY minimumSideChanged)
    Q_PROPERTY(double topRadius READ topRadius WRITE setTopRadius NOTIFY shapeChanged)
    Q_PROPERTY(double bottomRadius READ bottomRadius WRITE setBottomRadius NOTIFY shapeChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)

public:
    // The values of Image's statuses.
    enum Status { Null = 0, Ready = 1, Loading = 2, Error = 3 };
    Q_ENUM(Status)

    static constexpr qsizetype frameUploadBudgetBytes = 4 * 1024 * 1024;

    explicit RoundedImage(QQuickItem *parent = nullptr);
    ~RoundedImage() override;

    // Draws `image` over `target` as this item does.
    static void paintPicture(QPainter *painter, const QImage &image, const QRectF &target,
                             double topRadius, double bottomRadius);
    // Reads and decodes a data:, file:, inline image or link-preview picture address; a null
    // image when it holds no picture Qt can decode (or one over Qt's allocation limit).
    static QImage load(const QUrl &source, const QSize &bound, int minimumSide = 0);
    // Decodes `bytes` for the drawing described by `bound` and `minimumSide` (see above), with
    // the picture's own orientation.
    static QImage decodeForFill(const QByteArray &bytes, const QSize &bound, int minimumSide);
    // `image` as the item shows it at `pixelSize` device pixels (radii in device-independent
    // pixels): cropped to fill, scaled and rounded.
    static QImage drawShown(const QImage &image, const QSize &pixelSize, double devicePixelRatio,
                            double topRadius, double bottomRadius);

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    QSize sourceSize() const { return m_sourceSize; }
    void setSourceSize(const QSize &size);
    int minimumSide() const { return m_minimumSide; }
    void setMinimumSide(int side);
    double topRadius() const { return m_topRadius; }
    void setTopRadius(double radius);
    double bottomRadius() const { return m_bottomRadius; }
    void setBottomRadius(double radius);
    Status status() const { return m_status; }

Q_SIGNALS:
    void sourceChanged();
    void sourceSizeChanged();
    void minimumSideChanged();
    void shapeChanged();
    void statusChanged();
    // The picture is to be drawn (again) and its address no longer holds it (bytes let go
    // while the window was hidden and its scene graph gave the drawing back): nothing shows
    // until the owner gives an address that does.
    void pictureLost();

protected:
    void componentComplete() override;
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void releaseResources() override;

private:
    // What a drawing of the picture was made for.
    struct Drawing
    {
        QSize pixelSize;
        double devicePixelRatio = 0;
        double topRadius = 0;
        double bottomRadius = 0;
        bool operator==(const Drawing &) const = default;
    };

    void reload();
    void setStatus(Status status);
    void dropWatchers();
    // Starts drawing the picture for the item's current size when that is not shown or under
    // way; one drawing at a time, the newest wish after it.
    void redraw();
    Drawing wantedDrawing() const;

    QUrl m_source;
    QSize m_sourceSize;
    int m_minimumSide = 0;
    double m_topRadius = 0;
    double m_bottomRadius = 0;
    Status m_status = Null;
    // The decoded picture, held only until its first drawing is made.
    QImage m_decoded;
    // A drawing made and not yet turned into the node's texture.
    QImage m_drawn;
    Drawing m_drawnFor;
    // What the node shows, and what the drawing under way is for.
    Drawing m_shown;
    Drawing m_drawing;
    // The node shows the picture of an earlier address.
    bool m_nodeStale = false;
    // Only the newest load is shown; an older one that finishes later is dropped.
    QFutureWatcher<QImage> *m_watcher = nullptr;
    QFutureWatcher<QImage> *m_drawWatcher = nullptr;
    // The window's count of what this frame took in; the window owns it.
    QPointer<FrameUploads> m_uploads;
};

} // namespace palomet::ui
