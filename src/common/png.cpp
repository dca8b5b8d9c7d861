#include "common/png.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

namespace orx::png {

namespace {

struct WriteState {
    std::string* out;
    bool out_of_memory;
};

void on_write(png_structp png_ptr, png_bytep data, png_size_t length) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png_ptr));
    try {
        state->out->append(reinterpret_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
        // No C++ exception may cross libpng's C frames; png_error unwinds them with longjmp.
        state->out_of_memory = true;
        png_error(png_ptr, "out of memory");
    }
}

void on_flush(png_structp) {}

void on_error(png_structp png_ptr, png_const_charp message) {
    auto* buffer = static_cast<char*>(png_get_error_ptr(png_ptr));
    std::strncpy(buffer, message, 255);
    buffer[255] = '\0';
    png_longjmp(png_ptr, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Every C++ object lives in the caller's frame: only plain data is alive here between setjmp
// and a possible longjmp. Returns false with `error` set when libpng failed.
bool write_png(WriteState* state, uint32_t width, uint32_t height, const unsigned char* rgb,
               const PngOptions* options, char* error) {
    png_structp png_ptr =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, error, on_error, on_warning);
    if (!png_ptr) {
        std::strcpy(error, "cannot create PNG writer");
        return false;
    }
    png_infop info_ptr = png_create_info_struct(png_ptr);
    if (!info_ptr) {
        png_destroy_write_struct(&png_ptr, nullptr);
        std::strcpy(error, "cannot create PNG info");
        return false;
    }
    if (setjmp(png_jmpbuf(png_ptr))) {
        png_destroy_write_struct(&png_ptr, &info_ptr);
        return false;
    }
    png_set_write_fn(png_ptr, state, on_write, on_flush);
    png_set_IHDR(png_ptr, info_ptr, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png_ptr, PNG_FILTER_TYPE_BASE, options->filters);
    png_set_compression_level(png_ptr, options->compression_level);
    png_set_compression_strategy(png_ptr, options->strategy);
    png_set_compression_buffer_size(png_ptr, 256 * 1024);
    png_write_info(png_ptr, info_ptr);
    const size_t stride = static_cast<size_t>(width) * 3;
    for (uint32_t y = 0; y < height; ++y) {
        png_write_row(png_ptr, const_cast<png_bytep>(rgb + y * stride));
    }
    png_write_end(png_ptr, nullptr);
    png_destroy_write_struct(&png_ptr, &info_ptr);
    return true;
}

}  // namespace

std::string encode_rgb_png(uint32_t width, uint32_t height, std::string_view rgb) {
    return encode_rgb_png(width, height, rgb, PngOptions{});
}

std::string encode_rgb_png(uint32_t width, uint32_t height, std::string_view rgb,
                           const PngOptions& options) {
    if (width == 0 || height == 0)
        throw PngException("image has zero width or height");
    // PNG limits each dimension to 2^31-1; libpng's own default limit is 1,000,000.
    if (width > PNG_USER_WIDTH_MAX || height > PNG_USER_HEIGHT_MAX) {
        throw PngException("image is too large for PNG");
    }
    const uint64_t needed = uint64_t{width} * height * 3;
    if (rgb.size() < needed)
        throw PngException("too few bytes for the image size");
    std::string out;
    out.reserve(static_cast<size_t>(needed / 4) + 1024);
    WriteState state{&out, false};
    char error[256] = {};
    if (!write_png(&state, width, height, reinterpret_cast<const unsigned char*>(rgb.data()),
                   &options, error)) {
        if (state.out_of_memory)
            throw std::bad_alloc();
        throw PngException(std::string("PNG encoding failed: ") + error);
    }
    return out;
}

}  // namespace orx::png
