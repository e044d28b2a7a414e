#pragma once

#include "LinkMetadata.h"

#include <QSize>

namespace palomet {

// The pictures of a link preview at the size the card draws them. A page may name a picture of
// any size (up to the fetch cap of 5 MiB), but the card shows it at most 320 points wide and 170
// high, and the site's icon at 20: keeping more than twice that in memory and on disk is waste.
namespace LinkPreviewImages {

// Pixel bounds at a device pixel ratio of 2.
constexpr QSize PictureBox{640, 340};
constexpr QSize IconBox{64, 64};
// A picture already within its box and at most this large is kept as it came.
constexpr qint64 KeepAsIsBytes = 160 * 1024;
// The most pixels of a picture that must be decoded whole before it can be made smaller (16
// MP, 64 MiB as decoded); a format that decodes at a smaller size as it reads (JPEG) has no limit
// but Qt's own.
constexpr qint64 MaxWholeDecodePixels = 4096 * 4096;

// The picture scaled down to the box's width and cut to the card's proportions (its middle, as
// the card shows it), or kept as it came when it already fits; empty when it does not decode.
LinkImage fitPicture(const LinkImage &image);
// The icon scaled down into its box, kept when it already fits; empty when it does not decode.
LinkImage fitIcon(const LinkImage &image);
// Both of the metadata's pictures fitted. Safe on any thread.
LinkMetadata fitForDisplay(LinkMetadata metadata);

} // namespace LinkPreviewImages

} // namespace palomet
