#pragma once

#include <QFutureWatcher>
#include <QImage>
#include <QPainterPath>
#include <QQuickPaintedItem>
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
class RoundedImage : public QQuickPaintedItem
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

    explicit RoundedImage(QQuickItem *parent = nullptr);

    void paint(QPainter *painter) override;
    // Draws `image` over `target` as this item does.
    static void paintPicture(QPainter *painter, const QImage &image, const QRectF &target,
                             double topRadius, double bottomRadius);
    // Reads and decodes a data:, file:, inline image or link-preview picture address; a null
    // image when it holds no picture Qt can decode (or one over Qt's allocation limit).
    static QImage load(const QUrl &source, const QSize &bound, int minimumSide = 0);
    // Decodes `bytes` for the drawing described by `bound` and `minimumSide` (see above), with
    // the picture's own orientation.
    static QImage decodeForFill(const QByteArray &bytes, const QSize &bound, int minimumSide);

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

protected:
    void componentComplete() override;

private:
    void reload();
    void setStatus(Status status);

    QUrl m_source;
    QSize m_sourceSize;
    int m_minimumSide = 0;
    double m_topRadius = 0;
    double m_bottomRadius = 0;
    Status m_status = Null;
    QImage m_image;
    // Only the newest load is shown; an older one that finishes later is dropped.
    QFutureWatcher<QImage> *m_watcher = nullptr;
};

} // namespace palomet::ui
