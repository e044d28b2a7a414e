#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace palomet::ui {

// A text as a QR code image: the text's UTF-8 bytes in byte mode at error correction M, each
// module 12 x 12 pixels, black on white, with a quiet zone of 4 modules on every side (phones
// need it to find the code). No image when the text is empty or too long for any QR version.
std::optional<QImage> makeQrImage(const QString &text);

inline constexpr int qrModulePixels = 12;
inline constexpr int qrQuietZoneModules = 4;

// The QR code as a Qt Quick item: draws the code stretched to the item without smoothing, so the
// modules keep hard edges at any size. When no code can be made, hasImage is false and the
// screen shows the text itself (selectable) instead.
class QrCodeItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY textChanged)

public:
    explicit QrCodeItem(QQuickItem *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    bool hasImage() const { return !m_image.isNull(); }
    QImage image() const { return m_image; }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void textChanged();

private:
    QString m_text;
    QImage m_image;
};

} // namespace palomet::ui
