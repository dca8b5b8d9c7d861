// "GetScreen" of a 1920x1080 screen end to end: from the engine's answer (the moment the engine
// here hands it to its HTTP server) to the reply frame received by the server, through the whole
// agent process; then, in this process, the agent's steps on the same answer, to show the share
// of each: reading the XML-RPC answer, the PNG, its base64, and the JSON writer.
//
// Usage: agent_get_screen_bench [RUNS]
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "agent_process.hpp"
#include "common/png.hpp"
#include "common/text/base64.hpp"
#include "common/text/json_text.hpp"
#include "common/xmlrpc/codec.hpp"

namespace {

using orx::bench::Clock;
using orx::standin::Json;
namespace xr = orx::xmlrpc;

// The painted pixels, the rectangle in the engine's answer and the in-process PNG step all take
// their size from these two constants, so they must change together: 1920 x 1080 at three bytes a
// pixel makes 6,220,800 bytes of RGB.
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// A desktop-like screen: a grainy wallpaper, flat windows with title bars, and lines of
// glyph-like dots inside them, so that the PNG compresses as screenshots do (a few MB).
std::string synthetic_screen() {
    std::string rgb(size_t{kWidth} * kHeight * 3, '\0');
    // The fixed seed gives the same picture in each execution, so that sizes and times can be
    // compared from one build to the next.
    uint32_t seed = 12345;
    // A linear congruential generator: the unsigned product wraps modulo 2^32, and the shift drops
    // the low 16 bits, which are the least random, leaving 0 to 65535. The first draw is 54236, so
    // the first pixel gets grain 54236 % 8 = 4 and the colour (44, 60, 144).
    auto random = [&seed] { return (seed = seed * 1103515245 + 12345) >> 16; };
    auto put = [&](uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
        // Rows follow each other without padding, three bytes per pixel: x = 1, y = 1 lands at
        // (1920 + 1) * 3 = 5763.
        char* p = rgb.data() + (size_t{y} * kWidth + x) * 3;
        p[0] = static_cast<char>(r);
        p[1] = static_cast<char>(g);
        p[2] = static_cast<char>(b);
    };
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint32_t grain = random() % 8;  // a photo wallpaper compresses poorly
            // The divisions keep the gradients within a byte: red reaches at most 40 + 134 + 7 =
            // 181, green 60 + 119 = 179 and blue 147.
            put(x, y, static_cast<uint8_t>(40 + y / 8 + grain), static_cast<uint8_t>(60 + x / 16),
                static_cast<uint8_t>(140 + grain));
        }
    }
    // Windows are 300 to 699 pixels wide and 200 to 499 high; a later one paints over those before
    // it.
    for (int w = 0; w < 6; ++w) {
        const uint32_t x0 = random() % 1200, y0 = random() % 600;
        const uint32_t x1 = x0 + 300 + random() % 400, y1 = y0 + 200 + random() % 300;
        for (uint32_t y = y0; y < y1; ++y) {
            for (uint32_t x = x0; x < x1; ++x) {
                const bool title = y < y0 + 24;
                // Text cells are 9 by 18 pixels, with dots only in their upper left 7 by 12, about
                // a quarter of them dark. The random draw comes last, so it happens only inside
                // that area; reordering the tests would shift the sequence and change the rest of
                // the picture.
                const bool glyph =
                    !title && (y - y0) % 18 < 12 && (x - x0) % 9 < 7 && (random() & 3) == 0;
                const uint8_t v = title ? 70 : glyph ? 20 : 245;
                put(x, y, v, v, title ? 160 : v);
            }
        }
    }
    return rgb;
}

std::string answer_of(const xr::Value& value) {
    return xr::encode_response(value);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::stoi(argv[1]) : 5;
    const std::string screen = synthetic_screen();
    // Encoded once, before any timing, so that building the XML stays out of the measured spans.
    // The layout is an array holding one struct, and the in-process decoding further down walks
    // the same path to "data".
    const std::string screen_answer = answer_of(xr::Value(xr::Array{xr::Value(xr::Struct{
        {"data", xr::Value(xr::Binary{screen})},
        {"rectangle", xr::Value(xr::Array{xr::Value(0), xr::Value(0), xr::Value(int64_t{kWidth}),
                                          xr::Value(int64_t{kHeight})})}})}));
    const std::string hosts_answer = answer_of(xr::Value(xr::Struct{
        {"Output", xr::Value("")},
        {"ReturnValue", xr::Value(xr::Array{xr::Value(xr::Struct{
                            {"Name", xr::Value("sut1")}, {"Status", xr::Value("Connected")}})})}}));
    const std::string plain_answer =
        answer_of(xr::Value(xr::Struct{{"Output", xr::Value("")}, {"Result", xr::Value("")}}));

    // The engine: canned answers by method; the screen's answer is stamped as it is handed over.
    orx::standin::StandinServer engine{orx::standin::ServerOptions{}};
    // Holds the steady clock's tick count, atomic because the route's handler writes it and the
    // main thread reads it. Both ends of the span are read in this process, so they share one
    // clock.
    std::atomic<Clock::rep> answered{0};
    const auto route = engine.add_route(
        [&](const orx::standin::HttpRequest& request) -> std::optional<orx::standin::HttpResponse> {
            const auto call = xr::decode_request(request.body);
            orx::standin::HttpResponse response;
            response.content_type = "text/xml";
            if (call.method == "GetScreen") {
                response.body = screen_answer;
                // Stamped after the body has been filled in, so that copying the megabytes of the
                // answer is not charged to the agent.
                answered = Clock::now().time_since_epoch().count();
            } else if (call.method == "execute" && call.params.at(0).get_if<std::string>() &&
                       call.params.at(0).get_if<std::string>()->rfind("put the AllConnectionInfo",
                                                                      0) == 0) {
                response.body = hosts_answer;
            } else {
                // Any other method, and any "execute" that does not begin with the connection
                // query, gets empty results.
                response.body = plain_answer;
            }
            return response;
        });

    // Declared after the engine and its answers, so it is destroyed first: the agent is told to
    // stop while the engine it calls still exists.
    orx::bench::AgentProcess agent(engine.port());
    int ident = 0;
    auto agent_run = [&] {
        Clock::time_point sent, received;
        // exchange() counts frames and does not match identifiers, so each command must bring
        // exactly one reply; an extra frame would be taken for the answer.
        const auto replies = agent.exchange(
            {Json{{"cmd", "GetScreen"}, {"arg", {{"path", "/tmp"}}}, {"vexDriveMsgIdent", ++ident}}
                 .dump()},
            sent, received);
        // Stops the benchmark rather than timing an error reply as a screen. The search is on the
        // raw text, so it relies on the agent writing no space after the colon.
        if (replies.front().text.find("\"sutscreen\":\"iVBORw0KGgo") == std::string::npos) {
            std::fprintf(stderr, "the reply has no PNG: %.300s\n", replies.front().text.c_str());
            std::exit(1);
        }
        // Commands go out one at a time, so the stamp belongs to the reply just received. The pair
        // is answer to frame first, then the whole round trip.
        const Clock::time_point answer{Clock::duration{answered.load()}};
        return std::pair{orx::bench::ms_between(answer, received),
                         orx::bench::ms_between(sent, received)};
    };

    agent_run();  // warm-up
    std::vector<double> answer_to_frame, round_trip;
    std::printf("run  answer_to_frame_ms  command_round_trip_ms\n");
    for (int run = 1; run <= runs; ++run) {
        const auto [a, r] = agent_run();
        answer_to_frame.push_back(a);
        round_trip.push_back(r);
        std::printf("%3d  %18.1f  %21.1f\n", run, a, r);
        std::fflush(stdout);
    }

    // The agent's steps on the same answer, in this process.
    std::vector<double> decode_ms, png_ms, base64_ms, json_ms;
    size_t png_size = 0, frame_size = 0;
    for (int run = 0; run < runs; ++run) {
        auto t0 = Clock::now();
        const xr::Value value = xr::decode_response(screen_answer);
        auto t1 = Clock::now();
        // The results of get_if and find are used directly, so this chain must follow any change
        // to the layout of screen_answer.
        const std::string png = orx::png::encode_rgb_png(
            kWidth, kHeight,
            value.get_if<xr::Array>()->front().find("data")->get_if<xr::Binary>()->bytes);
        auto t2 = Clock::now();
        std::string encoded = orx::base64::encode(png);
        auto t3 = Clock::now();
        // Building the reply object falls between t3 and t4 and is counted in none of the four
        // steps; json_ms starts at t4 and covers the writer alone.
        const Json reply =
            orx::bench::with_identity({{"sutscreen", std::move(encoded)}, {"vexDriveMsgIdent", 1}});
        auto t4 = Clock::now();
        const std::string text = orx::json_text::link_form(reply);
        auto t5 = Clock::now();
        decode_ms.push_back(orx::bench::ms_between(t0, t1));
        png_ms.push_back(orx::bench::ms_between(t1, t2));
        base64_ms.push_back(orx::bench::ms_between(t2, t3));
        json_ms.push_back(orx::bench::ms_between(t4, t5));
        // The input is the same in each run, so the sizes of the last one stand for all.
        png_size = png.size();
        frame_size = text.size();
    }
    const double total = orx::bench::median(answer_to_frame);
    const double json = orx::bench::median(json_ms);
    std::printf(
        "median of %d: engine answer (%.1f MB of XML) to reply frame (%.1f MB) %.1f ms; "
        "command round trip %.1f ms\n",
        runs, screen_answer.size() / 1e6, frame_size / 1e6, total, orx::bench::median(round_trip));
    // The share sets a median taken here against one taken through the agent process: 2 ms of
    // writing in a 200 ms span prints as 1.0%.
    std::printf(
        "in process: XML-RPC answer read %.1f ms, PNG (%.1f MB) %.1f ms, base64 %.1f ms, "
        "JSON writer %.2f ms = %.1f%% of the answer-to-frame time\n",
        orx::bench::median(decode_ms), png_size / 1e6, orx::bench::median(png_ms),
        orx::bench::median(base64_ms), json, 100 * json / total);
    return 0;
}
