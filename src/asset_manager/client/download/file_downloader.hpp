// Fetches files of the service's file area "/assets" (no token needed): a version's ignore file
// with one blocking request, and the files of index entries as transfers of a batch, each body
// streamed to its file while its size and SHA-1 are taken. Holds only the configuration and the
// shared blocking client; used by one thread at a time, like its AssetManager.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "asset_manager/client/download/download_progress_report.hpp"
#include "asset_manager/client/rest/asset_manager_config.hpp"
#include "asset_manager/common/index.hpp"
#include "common/files/sha1_worker.hpp"
#include "common/http/client.hpp"
#include "common/http/transfer_batch.hpp"

namespace orx::asset_manager {

// The transfers of one download, and the thread that takes the SHA-1 digests of their files
// while the transfer loop goes on receiving.
struct DownloadBatch {
    explicit DownloadBatch(http::TransferBatchSettings settings) : transfers(std::move(settings)) {}
    // The hasher stops first: it hands digests back to the transfers' loop.
    ~DownloadBatch() { hasher.stop(); }
    DownloadBatch(const DownloadBatch&) = delete;
    DownloadBatch& operator=(const DownloadBatch&) = delete;

    Sha1Worker hasher;  // first: outlives the digests that the transfers hold
    http::TransferBatch transfers;
};

class FileDownloader {
  public:
    FileDownloader(std::shared_ptr<const AssetManagerConfig> config,
                   std::shared_ptr<const http::Client> session);

    // "{base_url}/assets"
    std::string assets_url() const;
    // assets_url followed by the entry's remote path, with every byte a URL path cannot carry
    // (blanks, non-ASCII letters, "%", "?", "#", ...) percent-encoded.
    std::string file_url(const IndexEntry& entry) const;

    // The bytes of the index's ignore file, fetched with the REST time limit and retries.
    // Throws http::HttpStatusError for an answer of 400 or more, the HTTP client's transport
    // errors, AssetManagerException when the index lists no ignore file, AnswerTooLargeException
    // for a body beyond the config's max_answer_size, and TaskCancelled on a stop request.
    std::string get_ignore_rules(const Index& index, std::stop_token stop = {}) const;

    // A batch for the files of one download: download_timeout per transfer, TLS verified as
    // the configuration says, its extra headers sent.
    std::unique_ptr<DownloadBatch> new_batch() const;

    // Announces the entries (on_start_download_files) and adds them to the batch as one group
    // of at most max_connections transfers at a time, each made when it can start. While the batch
    // runs, each body is written as it arrives to the target folder joined with the entry's local
    // path (missing folders made) and digested on the batch's hasher thread; an answer of 400 or
    // more logs "Error downloading %s: status code: %d" on the root logger and leaves its file
    // untouched and uncounted; a body that grows beyond the entry's size fails the batch with
    // AssetManagerException naming the file as soon as the excess arrives, before any of it is
    // written; a whole body that does not match the entry's size and SHA-1 (compared in either
    // case of its hexadecimal digits) fails the batch with AssetManagerException naming the file
    // (which stays as written); a complete
    // file calls on_file_downloaded once its digest is checked. `on_end` runs after the group's
    // last transfer and the last of its checks. The report and the callbacks must outlive the
    // batch.
    void download_files(DownloadBatch& batch, std::vector<IndexEntry> entries,
                        const std::filesystem::path& target, DownloadProgressReport& report,
                        std::function<void()> on_end) const;

  private:
    std::shared_ptr<const AssetManagerConfig> config_;
    std::shared_ptr<const http::Client> session_;
};

}  // namespace orx::asset_manager
