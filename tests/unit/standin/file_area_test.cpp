#include "standin/file_area.hpp"

#include <gtest/gtest.h>

#include "common/http/client.hpp"
#include "temp_dir.hpp"

namespace orx::standin {
namespace {

// Only the stored files of versions are served; names that could step out of their folder and
// the store's own records are not.
TEST(FileArea, ServesStoredFilesOnlyAndNothingBesideThem) {
    test::TempDir folder, source;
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
    for (const char* path :
         {"/files/a%20b/..%2F..%2F..%2Fversion.json", "/files/%2e%2e/version.json", "/index.json",
          "/files/a%20b", "/files/missing.txt"}) {
        EXPECT_EQ(client.get(base + path).status, 404) << path;
    }
    EXPECT_EQ(client.get(server.base_url() + "/assets/../asset_manager").status, 404);
}

}  // namespace
}  // namespace orx::standin
