#include "conversations/Attachments.h"
#include "conversations/RoundedImage.h"

#include "UiTestSupport.h"

#include <conversations.pb.h>

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

using namespace palomet::ui;

TEST(AttachmentCard, IconTitleAndDetail)
{
    const struct
    {
        QString mime;
        QString icon;
    } icons[] = {
        {"image/jpeg", "photo"},
        {"IMAGE/PNG", "photo"},
        {"video/mp4", "video"},
        {"audio/mpeg", "waveform"},
        {"application/pdf", "doc.richtext"},
        {"APPLICATION/PDF", "doc.richtext"},
        {"application/zip", "doc"},
        {"", "doc"},
        {"text/vcard", "doc"},
    };
    for (const auto &c : icons) {
        EXPECT_EQ(attachmentIcon(c.mime), c.icon) << c.mime.toStdString();
    }
    EXPECT_EQ(attachmentTitle(""), "Attachment");
    EXPECT_EQ(attachmentTitle("report.pdf"), "report.pdf");

    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(attachmentDetail("", 0, english), "");
    EXPECT_EQ(attachmentDetail("", -5, english), "");
    EXPECT_EQ(attachmentDetail("Audio/AAC", 0, english), "Audio/AAC"); // as stored
    EXPECT_EQ(attachmentDetail("", 2048, english), "2.0 kB");
    EXPECT_EQ(attachmentDetail("audio/mp4", 2048, english), "audio/mp4  2.0 kB");
}

TEST(AttachmentCard, SizesInDecimalUnits)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(formattedByteCount(1, english), "1 byte");
    EXPECT_EQ(formattedByteCount(999, english), "999 bytes");
    EXPECT_EQ(formattedByteCount(1000, english), "1.0 kB");
    EXPECT_EQ(formattedByteCount(1'500'000, english), "1.5 MB");
    EXPECT_EQ(formattedByteCount(3'210'000'000, english), "3.2 GB");
    EXPECT_EQ(formattedByteCount(1'500'000, QLocale(QLocale::German)), "1,5 MB");
}

TEST(InlineImage, TaskKeyChangesWithEverythingThatDecidesTheImage)
{
    conversations::MediaContent media;
    media.set_mediaid("m1");
    media.set_thumbnailmediaid("t1");
    media.set_mediadata(std::string(3, 'x'));
    media.set_mimetype("image/png");
    media.set_medianame("a.png");
    media.set_size(4096);
    EXPECT_EQ(attachmentTaskID(media), "m1|t1|3|image/png|a.png|4096");
    EXPECT_EQ(attachmentTaskID(conversations::MediaContent()), "||0|||0");
}

// Large pictures are fitted into the bound; small ones keep their own size, never scaled past
// their pixels; a very thin one shows a strip at least 48 wide (or high) where it has the pixels.
TEST(InlineImage, EveryProportionFitsTheBoundAndKeepsAVisibleStrip)
{
    const QSizeF bound(320, 260);
    const struct
    {
        const char *name;
        QSizeF picture;
        QSizeF drawn;
    } cases[] = {
        {"landscape 4:3", {4000, 3000}, {320, 240}},
        {"portrait 3:4", {3000, 4000}, {195, 260}},
        {"square", {1000, 1000}, {260, 260}},
        {"small pictures keep their size", {64, 40}, {64, 40}},
        {"tiny", {24, 24}, {24, 24}},
        {"tinier", {8, 8}, {8, 8}},
        {"one pixel", {1, 1}, {1, 1}},
        {"just fits", {320, 260}, {320, 260}},
        {"thin, with pixels for a strip", {60, 1800}, {48, 260}},
        {"very tall", {10, 4000}, {10, 260}},
        {"very wide", {8000, 10}, {320, 10}},
        {"empty", {0, 0}, {}},
    };
    for (const auto &c : cases) {
        const QSizeF drawn = fittedPictureSize(c.picture, bound);
        EXPECT_EQ(drawn, c.drawn) << c.name;
        EXPECT_LE(drawn.width(), bound.width()) << c.name;
        EXPECT_LE(drawn.height(), bound.height()) << c.name;
    }
    // A bubble narrower than the picture's bound: the bubble's width wins.
    EXPECT_EQ(fittedPictureSize({4000, 3000}, {200, 260}), QSizeF(200, 150));
    EXPECT_EQ(fittedPictureSize({8000, 100}, {30, 260}), QSizeF(30, 48));
}

// A very thin picture is drawn as a strip cropped out of it: it is decoded from the original at
// the size that fills the strip pixel for pixel (at the screen's pixel density), not fitted into
// the bound and stretched. Nothing is decoded larger than the original.
TEST(InlineImage, ThinPicturesAreDecodedSharpForTheStripShown)
{
    const struct
    {
        const char *name;
        QSize picture;
        double dpr;
        QSize decoded;
    } cases[] = {
        {"wide strip", {1800, 60}, 1, {1440, 48}},
        {"tall strip", {60, 1800}, 1, {48, 1440}},
        // At twice the density the strip is 96 pixels: the original's 60 is all there is.
        {"wide strip, dense screen", {1800, 60}, 2, {1800, 60}},
        {"photo", {4000, 3000}, 1, {320, 240}},
        {"photo, dense screen", {4000, 3000}, 2, {640, 480}},
        {"small picture stays as it is", {64, 40}, 1, {64, 40}},
        {"empty", {0, 0}, 1, {0, 0}},
    };
    for (const auto &c : cases) {
        const QSize bound(int(320 * c.dpr), int(260 * c.dpr));
        const double minSide = 48 * c.dpr;
        EXPECT_EQ(pictureDecodeSize(c.picture, bound, minSide), c.decoded) << c.name;
        if (c.picture.isEmpty())
            continue;
        QImage original(c.picture, QImage::Format_RGB32);
        original.fill(Qt::darkGreen);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(original.save(&buffer, "PNG"));
        const QImage decoded = RoundedImage::decodeForFill(png, bound, int(minSide));
        EXPECT_EQ(decoded.size(), c.decoded) << c.name;
        // The part drawn is covered pixel for pixel.
        const QSizeF shown = fittedPictureSize(QSizeF(c.picture), QSizeF(bound), minSide);
        EXPECT_GE(decoded.width(), std::min(shown.width(), double(c.picture.width()))) << c.name;
        EXPECT_GE(decoded.height(), std::min(shown.height(), double(c.picture.height()))) << c.name;
    }
}
