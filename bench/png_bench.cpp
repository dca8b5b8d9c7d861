// PNG encoding plus base64 of a 1920x1080 screen grab, the work of every "GetScreen" reply.
// Compares compression levels; the raw pixels are written next to the binary so
// that png_reference.py can encode the very same image.
#include <benchmark/benchmark.h>
#include <cstdint>
#include <fstream>
#include <string>

#include "common/png.hpp"
#include "common/text/base64.hpp"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// A desktop: a gradient wallpaper, flat windows with title bars, and text-like noise in them.
const std::string& desktop() {
    static const std::string rgb = [] {
        std::string px(size_t{kWidth} * kHeight * 3, '\0');
        auto set = [&](uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
            size_t i = (size_t{y} * kWidth + x) * 3;
            px[i] = static_cast<char>(r);
            px[i + 1] = static_cast<char>(g);
            px[i + 2] = static_cast<char>(b);
        };
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                set(x, y, static_cast<uint8_t>(20 + x * 60 / kWidth),
                    static_cast<uint8_t>(40 + y * 80 / kHeight),
                    static_cast<uint8_t>(120 + (x + y) % 7));
            }
        }
        uint32_t seed = 12345;
        auto rnd = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
        struct Win {
            uint32_t x, y, w, h;
        } wins[] = {{100, 80, 900, 600}, {700, 300, 1000, 650}, {40, 700, 500, 330}};
        for (const auto& w : wins) {
            for (uint32_t y = w.y; y < w.y + w.h && y < kHeight; ++y) {
                for (uint32_t x = w.x; x < w.x + w.w && x < kWidth; ++x) {
                    bool title = y < w.y + 28;
                    set(x, y, title ? 50 : 245, title ? 90 : 245, title ? 160 : 245);
                }
            }
            // Lines of "text": short dark runs on the window's body.
            for (uint32_t line = w.y + 40; line + 12 < w.y + w.h; line += 18) {
                for (uint32_t x = w.x + 10; x + 10 < w.x + w.w;) {
                    uint32_t word = 3 + rnd() % 40;
                    for (uint32_t dx = 0; dx < word && x + dx < w.x + w.w - 10; ++dx) {
                        for (uint32_t dy = 0; dy < 11; ++dy) {
                            if (rnd() % 3 == 0) {
                                uint8_t v = static_cast<uint8_t>(rnd() % 90);
                                set(x + dx, line + dy, v, v, v);
                            }
                        }
                    }
                    x += word + 6;
                }
            }
        }
        std::ofstream(ORX_BINARY_DIR "/png_bench_desktop.rgb", std::ios::binary) << px;
        return px;
    }();
    return rgb;
}

void encode(benchmark::State& state, orx::png::PngOptions options) {
    const std::string& rgb = desktop();
    size_t png_size = 0, b64_size = 0;
    for (auto _ : state) {
        std::string file = orx::png::encode_rgb_png(kWidth, kHeight, rgb, options);
        std::string text = orx::base64::encode(file);
        png_size = file.size();
        b64_size = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["png_bytes"] = static_cast<double>(png_size);
    state.counters["base64_bytes"] = static_cast<double>(b64_size);
}

void BM_Png_Default(benchmark::State& s) {
    encode(s, orx::png::PngOptions{});
}
// Other libdeflate levels, for choosing the default: 1 is the fastest, 6 the usual balance.
void BM_Png_Level(benchmark::State& s) {
    encode(s, {static_cast<int>(s.range(0))});
}

}  // namespace

BENCHMARK(BM_Png_Default)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png_Level)->Arg(1)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
