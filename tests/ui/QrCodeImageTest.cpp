#include "onboarding/QrCodeImage.h"

#include "UiTestSupport.h"

#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace palomet::ui;

namespace {

// What zbarimg reads from an image: the decoded text, or an empty string.
QString decodeWithZbar(const QImage &image)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("code.png");
    if (!image.save(path)) {
        return {};
    }
    QProcess zbar;
    zbar.start("zbarimg", {"--quiet", "--raw", "-Sbinary", path});
    if (!zbar.waitForFinished(20000) || zbar.exitCode() != 0) {
        return {};
    }
    QByteArray out = zbar.readAllStandardOutput();
    if (out.endsWith('\n')) {
        out.chop(1);
    }
    return QString::fromUtf8(out);
}

const QString pairingLink =
    "https://messages.example.com/web/authentication?p=web_computer#?c="
    "CjQKINvWvmZ6g1o0pE0d-9SQFUxmbxmZ5cvWb3a7E2x1Yd1GEhDuYlSgsd9e0wJ8fIFGkqJ4EiA2NDBkYzJkOS1j"
    "NzNjLTRmNjItYjE3ZS0xMWQ1MmMwYTBlYjQaIEJ1b8vCtAK6x2aJYv5Wq3G7GqjE0q2yQ4wA2VpL1fHnIiAh6q1e";

} // namespace

TEST(QrCodeImage, DecodesToTheTextWithTwelvePixelModulesAndAQuietZone)
{
    ASSERT_FALSE(QStandardPaths::findExecutable("zbarimg").isEmpty())
        << "zbar-tools is missing (scripts/setup installs it)";
    const auto image = makeQrImage(pairingLink);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(decodeWithZbar(*image), pairingLink);

    // Square, a whole number of 12-pixel modules, 4 white modules on every side.
    ASSERT_EQ(image->width(), image->height());
    ASSERT_EQ(image->width() % qrModulePixels, 0);
    const int modules = image->width() / qrModulePixels;
    EXPECT_EQ((modules - 2 * qrQuietZoneModules - 17) % 4, 0); // 21, 25, ... 177 modules
    const int quiet = qrQuietZoneModules * qrModulePixels;
    for (int i = 0; i < image->width(); ++i) {
        for (int d = 0; d < quiet; ++d) {
            ASSERT_EQ(qGray(image->pixel(i, d)), 255);
            ASSERT_EQ(qGray(image->pixel(d, i)), 255);
            ASSERT_EQ(qGray(image->pixel(i, image->height() - 1 - d)), 255);
            ASSERT_EQ(qGray(image->pixel(image->width() - 1 - d, i)), 255);
        }
    }
    // The finder pattern's corner module starts right after the quiet zone, 12 pixels of black.
    EXPECT_EQ(qGray(image->pixel(quiet, quiet)), 0);
    EXPECT_EQ(qGray(image->pixel(quiet + 11, quiet + 11)), 0);

    // The same text always gives the same image; another text another one.
    EXPECT_EQ(*makeQrImage(pairingLink), *image);
    EXPECT_NE(*makeQrImage(pairingLink + "x"), *image);
    // Text beyond ASCII is encoded as UTF-8 bytes.
    const QString unicode = QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                                              "e \xF0\x9F\x91\x8B");
    EXPECT_EQ(decodeWithZbar(*makeQrImage(unicode)), unicode);
}

TEST(QrCodeImage, NoImageForTextNoCodeCanHold)
{
    EXPECT_FALSE(makeQrImage("").has_value());
    // Version 40 at level M holds 2331 bytes.
    EXPECT_TRUE(makeQrImage(QString(2331, 'a')).has_value());
    EXPECT_FALSE(makeQrImage(QString(2332, 'a')).has_value());
    EXPECT_FALSE(makeQrImage(QString(10000, 'a')).has_value());
}

TEST(QrCodeItem, PaintsHardEdgedModulesThatStillDecodeAt240Points)
{
    QrCodeItem item;
    item.setSize(QSizeF(240, 240));
    EXPECT_FALSE(item.hasImage());
    int changes = 0;
    QObject::connect(&item, &QrCodeItem::textChanged, [&] { ++changes; });
    item.setText(pairingLink);
    EXPECT_TRUE(item.hasImage());
    EXPECT_EQ(changes, 1);

    QImage canvas(240, 240, QImage::Format_RGB32);
    canvas.fill(Qt::red);
    {
        QPainter painter(&canvas);
        item.paint(&painter);
    }
    // Without smoothing every pixel is pure black or pure white, and the code fills the item.
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            const QRgb p = canvas.pixel(x, y);
            ASSERT_TRUE(p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255)) << x << "," << y;
        }
    }
    EXPECT_EQ(decodeWithZbar(canvas), pairingLink);

    item.setText(QString(3000, 'a'));
    EXPECT_FALSE(item.hasImage()); // the screen shows the text instead
    EXPECT_EQ(changes, 2);
}
