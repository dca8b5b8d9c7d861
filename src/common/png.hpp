// PNG encoding of 8-bit RGB screen grabs. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orx::png {

struct PngException : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How rows are filtered and compressed. The defaults suit screen grabs: on a 1920x1080 desktop
// (bench/png_bench) unfiltered rows at zlib level 2 encode about twice as fast as level 6 for a
// file about 14% larger, while the row filters made the file larger, not smaller.
struct PngOptions {
    int filters = 0x08;         // libpng filter mask (PNG_FILTER_NONE)
    int compression_level = 2;  // zlib level
    int strategy = 0;           // zlib strategy (Z_DEFAULT_STRATEGY)
};

// The PNG file of a width x height image made from the first width*height*3 bytes of `rgb`
// (8-bit RGB, rows from the top, no padding). Throws PngException for a zero width or height, an
// image too large for PNG, or too few bytes.
std::string encode_rgb_png(uint32_t width, uint32_t height, std::string_view rgb);
std::string encode_rgb_png(uint32_t width, uint32_t height, std::string_view rgb,
                           const PngOptions& options);

}  // namespace orx::png
