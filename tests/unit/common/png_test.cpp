#include "common/png.hpp"

#include <png.h>

#include <gtest/gtest.h>

#include <string>

namespace {

namespace png = orx::png;

struct Decoded {
    uint32_t width = 0, height = 0;
    bool rgb8 = false;
    std::string pixels;
};

// Reads the PNG back with libpng's own reader.
Decoded decode(const std::string& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
    Decoded out;
    out.width = image.width;
    out.height = image.height;
    out.rgb8 = image.format == PNG_FORMAT_RGB;
    image.format = PNG_FORMAT_RGB;
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr));
    return out;
}

std::string pattern(size_t bytes) {
    std::string rgb(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        rgb[i] = static_cast<char>((i * 7 + i / 13) & 0xFF);
    return rgb;
}

TEST(EncodeRgbPng, RoundTripsTheFirstWidthTimesHeightPixels) {
    const uint32_t w = 37, h = 11;
    std::string rgb = pattern(w * h * 3 + 100);  // surplus bytes are ignored
    std::string file = png::encode_rgb_png(w, h, rgb);
    EXPECT_EQ(file.substr(0, 8), "\x89PNG\r\n\x1a\n");
    Decoded d = decode(file);
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    EXPECT_TRUE(d.rgb8);
    EXPECT_EQ(d.pixels, rgb.substr(0, w * h * 3));
}

TEST(EncodeRgbPng, EveryCompressionLevelDecodesToTheSamePixels) {
    const uint32_t w = 640, h = 90;  // several deflate blocks at the low levels
    std::string rgb = pattern(w * h * 3);
    for (int level : {0, 1, 2, 6, 12}) {
        std::string file = png::encode_rgb_png(w, h, rgb, {level});
        EXPECT_EQ(decode(file).pixels, rgb) << level;
    }
    EXPECT_THROW(png::encode_rgb_png(w, h, rgb, {13}), png::PngException);
    EXPECT_THROW(png::encode_rgb_png(w, h, rgb, {-1}), png::PngException);
}

TEST(EncodeRgbPng, NoiseThatDoesNotCompressStillRoundTrips) {
    const uint32_t w = 200, h = 50;
    std::string rgb(w * h * 3, '\0');
    uint32_t seed = 1;
    for (char& c : rgb)
        c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 23);
    const std::string file = png::encode_rgb_png(w, h, rgb);
    EXPECT_GT(file.size(), rgb.size());  // stored, not compressed
    EXPECT_EQ(decode(file).pixels, rgb);
}

TEST(EncodeRgbPng, RefusesEmptyImagesAndTooFewBytes) {
    EXPECT_THROW(png::encode_rgb_png(0, 5, std::string(100, 'x')), png::PngException);
    EXPECT_THROW(png::encode_rgb_png(5, 0, std::string(100, 'x')), png::PngException);
    EXPECT_THROW(png::encode_rgb_png(4, 4, std::string(4 * 4 * 3 - 1, 'x')), png::PngException);
    EXPECT_THROW(png::encode_rgb_png(2000000, 1, std::string(6000000, 'x')), png::PngException);
    EXPECT_NO_THROW(png::encode_rgb_png(1, 1, "abc"));
}

}  // namespace
