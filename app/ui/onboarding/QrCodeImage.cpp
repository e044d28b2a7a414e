/*
 * Turns a text into a greyscale QR bitmap and paints it. Setting a new text encodes it at once and
 * keeps the result, so painting only draws the stored image and repaints never run the encoder. A
 * text that cannot be encoded leaves a null image, which paint skips.
 */
#include "QrCodeImage.h"

#include <QPainter>

#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace palomet::ui {

std::optional<QImage> makeQrImage(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty()) {
        return std::nullopt;
    }
    // Byte mode over the raw bytes: the text may hold any character, NUL included.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()),
                          reinterpret_cast<const unsigned char *>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) {
        return std::nullopt; // too long for version 40, or out of memory
    }
    // The quiet zone counts on both sides: a code 21 modules wide gives 21 + 2 * 4 = 29 modules,
    // so 348 pixels a side.
    const int modules = code->width + 2 * qrQuietZoneModules;
    const int side = modules * qrModulePixels;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Only the lowest bit of a module's byte holds its colour, 1 for black; the other bits
            // describe the module's role and must be masked off.
            if ((code->data[y * code->width + x] & 1) == 0) {
                continue;
            }
            const int px = (x + qrQuietZoneModules) * qrModulePixels;
            const int py = (y + qrQuietZoneModules) * qrModulePixels;
            for (int row = py; row < py + qrModulePixels; ++row) {
                std::fill_n(image.scanLine(row) + px, qrModulePixels, uchar(0));
            }
        }
    }
    return image;
}

QrCodeItem::QrCodeItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(false);
    setSmooth(false);
}

void QrCodeItem::setText(const QString &text)
{
    if (text == m_text) {
        return;
    }
    m_text = text;
    // Replaced before textChanged goes out, because hasImage shares that signal and is read again
    // by its listeners.
    m_image = makeQrImage(text).value_or(QImage());
    Q_EMIT textChanged();
    update();
}

void QrCodeItem::paint(QPainter *painter)
{
    if (m_image.isNull()) {
        return;
    }
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->drawImage(boundingRect(), m_image);
}

} // namespace palomet::ui
