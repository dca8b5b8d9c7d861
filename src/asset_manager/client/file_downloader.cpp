/*
 * Turns index entries into HTTP requests and writes the answers to disk. An ignore file is fetched
 * with one blocking call and returned as text, while a download becomes a group of transfers whose
 * callbacks share one sink per file. The sink opens its file late, hashes what it writes and
 * compares the result with the entry at the end. The report hears of a file after that comparison
 * has passed.
 */
#include "asset_manager/client/file_downloader.hpp"

#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "asset_manager/client/exceptions.hpp"
#include "asset_manager/client/local_folder_helpers.hpp"
#include "asset_manager/common/index_utils.hpp"
#include "common/logging.hpp"
#include "common/sha1.hpp"
#include "common/url.hpp"

namespace orx::asset_manager {

namespace fs = std::filesystem;

namespace {

// One file being written: opened at its first byte (or at the end, for an empty body), hashed
// as it is written, closed with what it holds when the transfer ends or is dropped.
class FileSink {
  public:
    // Building a sink touches nothing on disk; the folder and file appear at the first write or in
    // finish.
    FileSink(IndexEntry entry, fs::path file) : entry_(std::move(entry)), file_(std::move(file)) {}

    // A failed write throws before the bytes are hashed and counted, so digest and count cover
    // what the stream accepted.
    void write(std::string_view bytes) {
        open();
        out_->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!*out_)
            fail_write();
        sha1_->update(bytes);
        written_ += static_cast<std::int64_t>(bytes.size());
    }

    // Closes the file; throws AssetManagerException when it differs from its entry.
    void finish() {
        // An empty body brings no write, so the file is created here, and the digest is that of
        // zero bytes.
        open();
        // Closing flushes the stream's buffer, so a full disk may show up only now; hence the
        // second check of the stream.
        out_->close();
        if (!*out_)
            fail_write();
        const std::string checksum = sha1_->hexdigest();
        out_.reset();
        // With an entry of 10 bytes and a body of 8, written_ is 8 and this throws; an equal size
        // with another digest throws too. The file is already closed and stays on disk.
        if (written_ != entry_.size || checksum != entry_.checksum) {
            throw AssetManagerException(
                fmt::format("Downloaded file {} does not match the index: {} bytes with SHA-1 {}, "
                            "expected {} bytes with SHA-1 {}",
                            entry_.local_path, written_, checksum, entry_.size, entry_.checksum));
        }
    }

    const IndexEntry& entry() const { return entry_; }

  private:
    // Does nothing once out_ is set, so write can call it for every piece. The parent folder comes
    // first because opening does not create it; binary mode keeps the file's bytes the same as the
    // hashed ones.
    void open() {
        if (out_)
            return;
        fs::create_directories(file_.parent_path());
        out_ = open_file_for_writing(file_, true);
        sha1_.emplace();
    }

    // The stream keeps no system error code, so a general I/O error is reported with the path.
    [[noreturn]] void fail_write() const {
        throw fs::filesystem_error("cannot write downloaded file", file_,
                                   std::make_error_code(std::errc::io_error));
    }

    IndexEntry entry_;
    fs::path file_;
    std::optional<std::fstream> out_;
    std::optional<Sha1> sha1_;
    std::int64_t written_ = 0;
};

}  // namespace

FileDownloader::FileDownloader(std::shared_ptr<const AssetManagerConfig> config,
                               std::shared_ptr<const http::Client> session)
    : config_(std::move(config)), session_(std::move(session)) {}

std::string FileDownloader::assets_url() const {
    return config_->base_url() + "/assets";
}

std::string FileDownloader::file_url(const IndexEntry& entry) const {
    // Nothing is put between the two parts, so the remote path has to bring its own leading "/".
    return assets_url() + url::percent_encode(entry.remote_path, "/");
}

std::string FileDownloader::get_ignore_rules(const Index& index, std::stop_token stop) const {
    const auto entry = index.get_ignore_rules_entry();
    if (!entry)
        throw AssetManagerException(
            fmt::format("The index of {} lists no ignore file", index.version_url));
    http::Request request;
    request.url = file_url(*entry);
    // This small file gets the REST time limit, not the download limit that new_batch sets.
    request.timeout = config_->rest_timeout();
    request.verify_tls = config_->verify_ssl_cert();
    request.stop = std::move(stop);
    http::Response response = session_->send(request);
    // Checked before the body is taken, so an error page is not returned as ignore rules.
    response.raise_for_status();
    return std::move(response.body);
}

std::unique_ptr<http::TransferBatch> FileDownloader::new_batch() const {
    http::TransferBatchSettings settings;
    settings.timeout = config_->download_timeout();
    settings.verify_tls = config_->verify_ssl_cert();
    settings.headers = config_->extra_headers();
    return std::make_unique<http::TransferBatch>(std::move(settings));
}

// The transfer factory keeps this object's pointer and a reference to the report, so both must
// live as long as the batch can still make or finish transfers.
void FileDownloader::download_files(http::TransferBatch& batch, std::vector<IndexEntry> entries,
                                    const fs::path& target, DownloadProgressReport& report,
                                    std::function<void()> on_end) const {
    report.on_start_download_files(static_cast<int>(entries.size()));
    // Taken before the move below empties the vector.
    const std::size_t count = entries.size();
    // Only the entries wait; a transfer and its file are made when a connection is free.
    auto waiting = std::make_shared<const std::vector<IndexEntry>>(std::move(entries));
    // Both callbacks own the sink together, so it lives until the transfer drops them, and its
    // file is closed then at the latest.
    auto make_transfer = [this, waiting, target, &report](std::size_t position) {
        const IndexEntry& entry = (*waiting)[position];
        auto sink = std::make_shared<FileSink>(entry, local_file_path(target, entry.local_path));
        http::Transfer transfer;
        transfer.url = file_url(entry);
        transfer.on_body = [sink](std::string_view bytes) { sink->write(bytes); };
        transfer.on_done = [sink, url = transfer.url, &report](long status) {
            // Returning normally lets the other transfers go on; finish is skipped, so no empty
            // file is made for a missing one.
            if (status >= 400) {
                LOG_ERROR(logging::root(), "Error downloading {}: status code: {}", url, status);
                return;
            }
            // Throws on a mismatch, which keeps the file from being reported as downloaded.
            sink->finish();
            report.on_file_downloaded(sink->entry().local_path);
        };
        return transfer;
    };
    batch.add_group(config_->max_connections(), count, std::move(make_transfer), std::move(on_end));
}

}  // namespace orx::asset_manager
