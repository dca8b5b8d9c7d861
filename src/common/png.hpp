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

// How the image data is compressed. Rows are never filtered: on screen grabs (flat areas,
// gradients, text) the row filters made the file larger. The default level was chosen with
// bench/png_bench on a 1920x1080 desktop: level 2 is about 4% larger than zlib's level 6 and
// takes about a quarter of its time.
struct PngOptions {
    int compression_level = 2;  // libdeflate level, 0 (stored) to 12
};

// The PNG file of a width x height image made from the first width*height*3 bytes of `rgb`
// (8-bit RGB, rows from the top, no padding). Throws PngException for a zero width or height, an
// image too large for PNG readers (over 1,000,000 pixels a side), too few bytes, or a level out
// of range.
std::string encode_rgb_png(uint32_t width, uint32_t height, std::string_view rgb);
std::string encode_rgb_png(uint32_t width, uint32_t height, std::string_view rgb,
                           const PngOptions& options);

}  // namespace orx::png
