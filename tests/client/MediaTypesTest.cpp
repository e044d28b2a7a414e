/*
 * Pins the two lookups of MediaTypes, MIME type to format and format to file extension, against
 * fixed cases. The last test chains them over the MIME table itself, so the table and both lookups
 * have to change together.
 */
#include "client/MediaTypes.h"

#include <gtest/gtest.h>

using namespace palomet;
namespace F = conversations;

namespace {

struct FormatCase
{
    const char *mime;
    conversations::MediaFormats format;
};

// Table hits, the fallback by top-level type, and the cases where exactness (case, parameters)
// decides.
const FormatCase kFormatCases[] = {
    {"image/jpeg", F::IMAGE_JPEG},
    {"image/jpg", F::IMAGE_JPG},
    {"image/bmp", F::IMAGE_X_MS_BMP},
    {"text/plain", F::APP_TXT},
    {"text/vcard", F::TEXT_VCARD},
    {"audio/ogg", F::AUDIO_OGG},
    {"image/heic", F::IMAGE_UNSPECIFIED},
    {"video/quicktime", F::VIDEO_UNSPECIFIED},
    {"audio/x-m4a", F::AUDIO_UNSPECIFIED},
    {"application/zip", F::APP_UNSPECIFIED},
    {"text/x-vcard", F::APP_UNSPECIFIED},
    {"image", F::IMAGE_UNSPECIFIED},
    {"", F::APP_UNSPECIFIED},
    {"/image", F::APP_UNSPECIFIED},
    {"Image/JPEG", F::APP_UNSPECIFIED},
    {"IMAGE/png", F::APP_UNSPECIFIED},
    {"image/JPEG", F::IMAGE_UNSPECIFIED},
    {"image/png; charset=binary", F::IMAGE_UNSPECIFIED},
};

// An unlisted type falls back on the text before the slash: image/heic gives IMAGE_UNSPECIFIED.
// Text has no such fallback, so text/x-vcard ends at APP_UNSPECIFIED, as does Image/JPEG, because
// the comparison is case-sensitive.
TEST(MediaTypes, FormatOfMimeType)
{
    for (const auto &c : kFormatCases)
        EXPECT_EQ(MediaTypes::mediaFormat(QString::fromUtf8(c.mime)), c.format) << c.mime;
}

TEST(MediaTypes, ExtensionOfFormat)
{
    EXPECT_EQ(MediaTypes::fileExtension(F::IMAGE_X_MS_BMP), "bmp");
    EXPECT_EQ(MediaTypes::fileExtension(F::APP_TXT), "txt");
    EXPECT_EQ(MediaTypes::fileExtension(F::TEXT_VCARD), "vcf");
    // Formats without an extension of their own yield "bin", even 999, which is cast in to stand
    // for a value outside the known ones.
    for (auto format :
         {F::IMAGE_UNSPECIFIED, F::UNSPECIFIED_TYPE, F::APP_ZIP, static_cast<F::MediaFormats>(999)})
        EXPECT_EQ(MediaTypes::fileExtension(format), "bin") << int(format);
}

TEST(MediaTypes, EveryRowRoundTrips)
{
    const auto &table = MediaTypes::mimeTypes();
    ASSERT_EQ(table.size(), 16u);
    for (const auto &[mime, row] : table)
        EXPECT_EQ(MediaTypes::fileExtension(MediaTypes::mediaFormat(mime)), row.fileExtension)
            << mime.toStdString();
}

} // namespace
