#pragma once
// The check every image of an image run passes before it is written or counted: one
// complete, decodable PNG, decoded once within fixed memory bounds.

#include <cstdint>
#include <string_view>

#include "tessalo/base/result.hpp"

namespace image_skill::runtime {

struct PngSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

/// Bytes accepted by the check: 8 to 33554432.
inline constexpr std::size_t k_png_max_bytes = 33554432;
/// Pixels of one image: at most 64 Mi.
inline constexpr std::uint64_t k_png_max_pixels = 67108864;
/// Decoded bytes of one image, and the decoder's own memory limit: at most 256 MiB.
inline constexpr std::uint64_t k_png_max_decoded = 268435456;

/// Decodes `bytes` completely (all rows, interlaced or not, then up to the image-end chunk)
/// and answers the header's width and height. Errors: "返回文件不是 PNG" (size or signature),
/// "图片超过本机解码内存保护边界" (zero size, too many pixels, too many decoded bytes),
/// "PNG 像素无效", or the decoder's own error text.
[[nodiscard]] tessalo::Result<PngSize> png_dimensions(std::string_view bytes);

}  // namespace image_skill::runtime
