#include "tessalo/core/image_skill/png_check.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace image_skill::runtime {
namespace {

// libpng reports errors by longjmp: every function below that calls into it sets its jump
// point first and holds no C++ object that needs a destructor, so nothing is skipped.
struct Source {
    const unsigned char* data;
    std::size_t size;
    std::size_t pos;
    char error[256];
};

void read_bytes(png_structp png, png_bytep out, size_t count) {
    auto* src = static_cast<Source*>(png_get_io_ptr(png));
    if (count > src->size - src->pos) png_error(png, "PNG data ends too early");
    std::memcpy(out, src->data + src->pos, count);
    src->pos += count;
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* src = static_cast<Source*>(png_get_error_ptr(png));
    std::snprintf(src->error, sizeof src->error, "%s", message ? message : "PNG decoding failed");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

bool read_header(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    return true;
}

bool prepare_rows(png_structp png, png_infop info, int* passes) {
    if (setjmp(png_jmpbuf(png))) return false;
    *passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

// Every pass writes its pixels into the full-size rows, as png_read_image does, without
// an array of row pointers (a tall image would make that array larger than the pixels).
bool read_rows(png_structp png, unsigned char* buffer, std::size_t row_bytes, png_uint_32 height, int passes) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, buffer + static_cast<std::size_t>(y) * row_bytes, nullptr);
    return true;
}

bool read_end(png_structp png, png_infop end_info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_end(png, end_info);
    return true;
}

struct Decoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop end_info = nullptr;
    ~Decoder() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, end_info ? &end_info : nullptr);
    }
};

std::uint64_t samples_per_pixel(int color_type) {
    switch (color_type) {
        case PNG_COLOR_TYPE_GRAY: return 1;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_PALETTE: return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 4;
    }
}

}  // namespace

tessalo::Result<PngSize> png_dimensions(std::string_view bytes) {
    static constexpr unsigned char signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (bytes.size() < 8 || bytes.size() > k_png_max_bytes || std::memcmp(bytes.data(), signature, 8) != 0)
        return tessalo::fail("返回文件不是 PNG");

    Source src{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0, {}};
    Decoder d;
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, on_error, on_warning);
    if (!d.png) return tessalo::fail("PNG decoder unavailable");
    d.info = png_create_info_struct(d.png);
    d.end_info = png_create_info_struct(d.png);
    if (!d.info || !d.end_info) return tessalo::fail("PNG decoder unavailable");
    png_set_read_fn(d.png, &src, read_bytes);
    png_set_chunk_malloc_max(d.png, static_cast<png_alloc_size_t>(k_png_max_decoded));

    if (!read_header(d.png, d.info)) return tessalo::fail(src.error);
    const png_uint_32 width = png_get_image_width(d.png, d.info);
    const png_uint_32 height = png_get_image_height(d.png, d.info);
    const std::uint64_t depth = png_get_bit_depth(d.png, d.info);
    const std::uint64_t samples = samples_per_pixel(png_get_color_type(d.png, d.info));

    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
    const std::uint64_t row_bytes = (static_cast<std::uint64_t>(width) * samples * depth + 7) / 8;
    if (width == 0 || height == 0 || pixels > k_png_max_pixels || row_bytes * height > k_png_max_decoded)
        return tessalo::fail("图片超过本机解码内存保护边界");

    int passes = 1;
    if (!prepare_rows(d.png, d.info, &passes)) return tessalo::fail(src.error);
    // Without transformations libpng's own row size is the one computed above.
    if (png_get_rowbytes(d.png, d.info) != row_bytes) return tessalo::fail("PNG 像素无效");

    const std::size_t decoded_size = static_cast<std::size_t>(row_bytes * height);
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[decoded_size]());
    if (!buffer) return tessalo::fail("图片超过本机解码内存保护边界");
    if (!read_rows(d.png, buffer.get(), static_cast<std::size_t>(row_bytes), height, passes))
        return tessalo::fail(src.error);
    if (png_get_image_width(d.png, d.info) != width || png_get_image_height(d.png, d.info) != height)
        return tessalo::fail("PNG 像素无效");
    buffer.reset();
    if (!read_end(d.png, d.end_info)) return tessalo::fail(src.error);
    return PngSize{width, height};
}

}  // namespace image_skill::runtime
