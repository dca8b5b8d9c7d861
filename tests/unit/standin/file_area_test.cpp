/*
 * Fetches files of imported versions over HTTP and checks which paths are served, that bodies
 * arrive whole with and without TLS, and that a connection can be used again. The tests share one
 * path: a source folder is imported into a store, the import returns the version's URL, and a
 * FileArea installed on a server answers below /assets followed by that URL. The store is created
 * before the area that reads from it and outlives it.
 */
#include "standin/assets/file_area.hpp"

#include <random>

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "common/http/client.hpp"
#include "temp_dir.hpp"
#include "test_http_server.hpp"

namespace orx::standin {
namespace {

// Only the stored files of versions are served; names that could step out of their folder and
// the store's own records are not.
TEST(FileArea, ServesStoredFilesOnlyAndNothingBesideThem) {
    test::TempDir folder, source;
    // The name has a space and a letter outside ASCII, so the file is found only if the escapes in
    // the request are decoded.
    source.write("a b/ä.txt", "content");
    AssetStore store(folder.path() / "service");
    const std::string url = store.import_version({"Docs", "version-1", source.path()})["url"];
    StandinServer server{ServerOptions{}};
    FileArea area(store);
    area.install(server);
    const std::string base = server.base_url() + "/assets" + url;
    const http::Client client;

    const auto good = client.get(base + "/files/a%20b/%C3%A4.txt");
    EXPECT_EQ(good.status, 200);
    EXPECT_EQ(good.body, "content");
    // Escaped slashes and dots are tried because they pass for ordinary characters until they are
    // decoded: the first path becomes "a b/../../../version.json". The others are a record beside
    // the files folder, a folder and a name that does not exist; all get the same 404.
    for (const char* path :
         {"/files/a%20b/..%2F..%2F..%2Fversion.json", "/files/%2e%2e/version.json", "/index.json",
          "/files/a%20b", "/files/missing.txt"}) {
        EXPECT_EQ(client.get(base + path).status, 404) << path;
    }
    EXPECT_EQ(client.get(server.base_url() + "/assets/../asset_manager").status, 404);
}

// The seed is fixed, so a failure can be repeated, and the bytes follow no simple pattern, so a
// piece that is lost, doubled or out of place shows up in a comparison.
std::string random_bytes(std::size_t size) {
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

// Files are sent from the disk, larger than any socket buffer, over plain HTTP and TLS, each
// byte for byte, an empty one too.
TEST(FileArea, SendsLargeAndEmptyFilesWhole) {
    test::TempDir folder, source;
    // 3 MiB and 17 bytes, which is 3,145,745: the odd rest leaves a short last piece for any
    // sender that works in blocks of a round size.
    const std::string big = random_bytes((std::size_t{3} << 20) + 17);
    source.write("big.bin", big);
    source.write("empty.txt", "");
    AssetStore store(folder.path() / "service");
    const std::string url = store.import_version({"Docs", "version-1", source.path()})["url"];
    const auto certificate = test::TestCertificate::make();
    for (const bool tls : {false, true}) {
        ServerOptions options;
        options.tls = tls;
        options.cert_file = certificate.cert_file.string();
        options.key_file = certificate.key_file.string();
        StandinServer server(options);
        FileArea area(store);
        area.install(server);
        const http::Client client;
        for (const auto& [name, content] :
             {std::pair{"big.bin", big}, std::pair{"empty.txt", std::string()}}) {
            http::Request request;
            request.url = server.base_url() + "/assets" + url + "/files/" + name;
            // The server's own certificate serves as the client's CA bundle, which lets the client
            // verify it in the TLS round.
            request.ca_bundle = certificate.cert_file.string();
            const auto answer = client.send(request);
            EXPECT_EQ(answer.status, 200) << name << (tls ? " over TLS" : "");
            // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of
            // bytes.
            EXPECT_TRUE(answer.body == content)
                << name << (tls ? " over TLS" : "") << ": " << answer.body.size() << " bytes";
        }
    }
}

// After a file's body the connection takes the next request.
TEST(FileArea, KeepsTheConnectionForTheNextRequest) {
    namespace asio = boost::asio;
    namespace beast_http = boost::beast::http;
    test::TempDir folder, source;
    const std::string big = random_bytes(std::size_t{1} << 20);
    source.write("one.bin", big);
    source.write("two.txt", "second");
    AssetStore store(folder.path() / "service");
    const std::string url = store.import_version({"Docs", "version-1", source.path()})["url"];
    StandinServer server{ServerOptions{}};
    FileArea area(store);
    area.install(server);

    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    // Kept outside the loop: a read may take in more than one message needs, and what is left over
    // belongs to the next response.
    boost::beast::flat_buffer buffer;
    // The large file goes first, so the second answer can be read only if the first body ended
    // exactly where its header said.
    for (const auto& [name, content] :
         {std::pair{"one.bin", big}, std::pair{"two.txt", std::string("second")}}) {
        beast_http::request<beast_http::empty_body> request(beast_http::verb::get,
                                                            "/assets" + url + "/files/" + name, 11);
        request.set(beast_http::field::host, "127.0.0.1");
        beast_http::write(socket, request);
        // A parser takes in a single message, so each response gets a new one.
        beast_http::response_parser<beast_http::string_body> parser;
        parser.body_limit(std::uint64_t{64} << 20);
        beast_http::read(socket, buffer, parser);
        EXPECT_EQ(parser.get().result_int(), 200) << name;
        EXPECT_TRUE(parser.get().body() == content) << name;
    }
}

}  // namespace
}  // namespace orx::standin
