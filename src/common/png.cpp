#include "common/png.hpp"

#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <new>

namespace orx::png {

namespace {

// The limit libpng's readers apply by default; a larger screen is not a screen.
constexpr uint32_t kMaxDimension = 1'000'000;
// A chunk's length is a 31-bit number; large image data is spread over several IDAT chunks.
constexpr size_t kMaxChunkData = size_t{1} << 30;

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

void append_u32(std::string& out, uint32_t v) {
    const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    out.append(bytes, 4);
}

// Length, type, data and the CRC-32 of type and data.
void append_chunk(std::string& out, const char (&type)[5], std::string_view data) {
    append_u32(out, static_cast<uint32_t>(data.size()));
    const size_t type_at = out.size();
    out.append(type, 4);
    out.append(data);
    append_u32(out, libdeflate_crc32(0, out.data() + type_at, 4 + data.size()));
}

// A buffer left uninitialised: every byte of the image data is written before it is read, and
// the compressor's output buffer is only touched as far as the output goes.
struct Scratch {
    explicit Scratch(size_t n) : bytes(new char[n]), size(n) {}
    std::unique_ptr<char[]> bytes;
    size_t size;
};

// The scanlines as PNG stores them: each row led by its filter type byte (0, none).
Scratch unfiltered_scanlines(uint32_t width, uint32_t height, const char* rgb) {
    const size_t stride = size_t{width} * 3;
    Scratch raw((stride + 1) * height);
    char* row = raw.bytes.get();
    for (uint32_t y = 0; y < height; ++y, row += stride + 1, rgb += stride) {
        row[0] = 0;
        std::memcpy(row + 1, rgb, stride);
    }
    return raw;
}

}  // namespace

std::string encode_rgb_png(uint32_t width, uint32_t height, std::string_view rgb) {
    return encode_rgb_png(width, height, rgb, PngOptions{});
}

std::string encode_rgb_png(uint32_t width, uint32_t height, std::string_view rgb,
                           const PngOptions& options) {
    if (width == 0 || height == 0)
        throw PngException("image has zero width or height");
    if (width > kMaxDimension || height > kMaxDimension)
        throw PngException("image is too large for PNG");
    const uint64_t needed = uint64_t{width} * height * 3;
    if (rgb.size() < needed)
        throw PngException("too few bytes for the image size");
    if (options.compression_level < 0 || options.compression_level > 12)
        throw PngException("compression level out of range");

    const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(options.compression_level));
    if (!compressor)
        throw std::bad_alloc();
    std::string compressed;
    {
        const Scratch raw = unfiltered_scanlines(width, height, rgb.data());
        // Screens compress well: try a quarter of the size first, and only a screen that does
        // not fit pays for a second pass into a buffer of the worst-case size.
        size_t size = 0;
        for (const size_t capacity :
             {raw.size / 4 + 1024, libdeflate_zlib_compress_bound(compressor.get(), raw.size)}) {
            Scratch out(capacity);
            size = libdeflate_zlib_compress(compressor.get(), raw.bytes.get(), raw.size,
                                            out.bytes.get(), out.size);
            if (size != 0) {
                compressed.assign(out.bytes.get(), size);
                break;
            }
        }
        if (size == 0)  // cannot happen with a buffer of the bound's size
            throw PngException("PNG encoding failed: compressed data does not fit");
    }

    std::string header;
    append_u32(header, width);
    append_u32(header, height);
    header += std::string_view("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, no interlace

    std::string out;
    out.reserve(compressed.size() + compressed.size() / kMaxChunkData * 12 + 64);
    out.append("\x89PNG\r\n\x1a\n", 8);
    append_chunk(out, "IHDR", header);
    const std::string_view data(compressed);
    for (size_t at = 0; at < data.size(); at += kMaxChunkData)
        append_chunk(out, "IDAT", data.substr(at, kMaxChunkData));
    append_chunk(out, "IEND", {});
    return out;
}

}  // namespace orx::png
