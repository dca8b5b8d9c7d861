#include "standin/server/multipart_form.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "temp_dir.hpp"

namespace orx::standin {
namespace {

namespace fs = std::filesystem;

const std::string kType = "multipart/form-data; boundary=XyZ";

std::string field(const std::string& name, const std::string& content) {
    return "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + content +
           "\r\n";
}

std::string file_field(const std::string& name, const std::string& content) {
    return "--XyZ\r\nContent-Disposition: form-data; name=\"" + name +
           "\"; filename=\"a.tar.gz\"\r\nContent-Type: application/gzip\r\n\r\n" + content + "\r\n";
}

// What a parse gives, as text: the parts with their contents (read from the file where they lie
// there), or the error.
std::string outcome(const std::function<std::vector<FormPart>()>& parse) {
    try {
        std::string out;
        for (const auto& part : parse()) {
            out += part.name + "|" + part.filename.value_or("-") + "|" + part.content_type + "|" +
                   std::to_string(part.text().size()) + "|" + part.text() + "\n";
        }
        return out;
    } catch (const MultipartError& e) {
        return std::string("error: ") + e.what();
    }
}

// A body in a file reads as the same body in memory, whatever it holds and wherever it is cut.
TEST(StandinMultipartForm, ABodyInAFileReadsAsInMemory) {
    test::TempDir dir;
    const std::string large(kPartInMemoryLimit + 10, 'L');
    const std::string whole = "preamble\r\n" + field("asset_name", "A") +
                              file_field("asset_files_tar", large) + field("empty", "") + "--XyZ--";
    std::vector<std::string> bodies = {
        whole,
        field("a", "1") + "--XyZ\r\nX-Other: 1\r\n\r\nno disposition\r\n--XyZ--",
        field("a", "1") + "--XyZ junk",
        "",
        "no boundary at all",
    };
    // The whole body cut short at every place that matters: inside each part's headers, its
    // content and its closing boundary.
    for (const size_t cut : {size_t{5}, whole.find("name=\"asset_name"), whole.find("\r\n\r\nA"),
                             whole.find("LLLL") + 100, whole.size() - 20, whole.size() - 3})
        bodies.push_back(whole.substr(0, cut));

    int n = 0;
    for (const auto& body : bodies) {
        const fs::path file = dir.write("body" + std::to_string(n++), body);
        const std::string in_memory = outcome([&] { return parse_multipart_form(kType, body); });
        EXPECT_EQ(outcome([&] { return parse_multipart_file(kType, file); }), in_memory)
            << "body " << n;
    }
    EXPECT_EQ(outcome([&] { return parse_multipart_file(kType, dir / "body0"); }),
              "asset_name|-||1|A\nasset_files_tar|a.tar.gz|application/gzip|" +
                  std::to_string(large.size()) + "|" + large + "\nempty|-||0|\n");
    EXPECT_EQ(outcome([&] { return parse_multipart_file(kType, dir / "body8"); }),
              "error: a part has no closing boundary");

    // The large part stays in the file, as a range of it.
    const auto parts = parse_multipart_file(kType, dir / "body0");
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_FALSE(parts[0].in_file);
    ASSERT_TRUE(parts[1].in_file);
    EXPECT_TRUE(parts[1].content.empty());
    EXPECT_EQ(parts[1].in_file->offset, whole.find("LLLL"));
    EXPECT_EQ(parts[1].in_file->length, large.size());
}

// The file is scanned in pieces of 1 MiB: a boundary is found wherever it falls across two of
// them, and an almost-boundary across them stays content.
TEST(StandinMultipartForm, ABoundarySplitBetweenTwoPiecesIsFound) {
    test::TempDir dir;
    const size_t piece = size_t{1} << 20;
    const std::string head = "--XyZ\r\nContent-Disposition: form-data; name=\"big\"\r\n\r\n";
    // Content lengths that put the end of the first piece everywhere in the last bytes of the
    // content and in the boundary after it, wherever the pieces begin within the head.
    for (size_t length = piece - head.size() - 16; length <= piece + 2; ++length) {
        const std::string content = std::string(length - 7, 'c') + "\r\n--XyY";
        const fs::path file =
            dir.write("body", head + content + "\r\n" + field("next", "n") + "--XyZ--");
        const auto parts = parse_multipart_file(kType, file);
        ASSERT_EQ(parts.size(), 2u) << length;
        EXPECT_EQ(parts[0].text(), content) << length;
        EXPECT_EQ(parts[1].name, "next");
        EXPECT_EQ(parts[1].text(), "n");
    }
}

}  // namespace
}  // namespace orx::standin
