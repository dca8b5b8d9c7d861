#include "asset_manager/client/download/file_downloader.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "asset_manager/client/local_folder_helpers.hpp"
#include "asset_manager/client/rest/error_handler.hpp"
#include "asset_manager/client/rest/exceptions.hpp"
#include "asset_manager/common/index_utils.hpp"
#include "common/files/path_style.hpp"
#include "common/http/url.hpp"
#include "common/logging.hpp"

namespace orx::asset_manager {

namespace fs = std::filesystem;

namespace {

// One file being written: opened at its first byte (or at the end, for an empty body). Its bytes
// are gathered into pieces of the hasher's pool, each written in one go and then digested on the
// hasher's thread. A dropped transfer's file keeps what was received.
class FileSink {
  public:
    // The file is `relative` (the entry's local path in normal form) below `folder`.
    FileSink(IndexEntry entry, fs::path folder, fs::path relative, Sha1Worker& hasher)
        : entry_(std::move(entry)),
          folder_(std::move(folder)),
          relative_(std::move(relative)),
          file_(folder_ / relative_),
          hasher_(hasher) {}

    ~FileSink() {
        if (out_ && !piece_.empty())
            out_->write(piece_.data(), static_cast<std::streamsize>(piece_.size()));
        hasher_.give_back(std::move(piece_));
    }

    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    // Throws AssetManagerException, before anything of them is written, when the bytes would
    // make the file larger than its entry says: a body that does not end must not fill the disk.
    void write(std::string_view bytes) {
        if (entry_.size < 0 || bytes.size() > static_cast<std::uint64_t>(entry_.size) - received_) {
            throw AssetManagerException(fmt::format(
                "Downloaded file {} does not match the index: more than the {} bytes expected "
                "arrived",
                entry_.local_path, entry_.size));
        }
        received_ += bytes.size();
        open();
        while (!bytes.empty()) {
            if (piece_.capacity() == 0)
                piece_ = hasher_.take_piece();
            const std::size_t taken =
                std::min(Sha1Worker::kPieceSize - piece_.size(), bytes.size());
            piece_.insert(piece_.end(), bytes.data(), bytes.data() + taken);
            bytes.remove_prefix(taken);
            if (piece_.size() == Sha1Worker::kPieceSize)
                write_piece();
        }
    }

    // Writes what is left and closes the file. Throws std::filesystem::filesystem_error.
    void close() {
        open();
        write_bytes(piece_);
        out_->close();
        if (!*out_)
            fail_write();
        out_.reset();
    }

    // After close: the file's SHA-1 now when the hasher has caught up with the file (a small
    // file's bytes never went to it), else nothing, and `done` gets it on the hasher's thread.
    std::optional<std::string> checksum(Sha1Worker::Digest::Done done) {
        std::vector<char> last = std::exchange(piece_, {});
        if (digest_->caught_up())
            return digest_->finish(std::move(last));
        digest_->finish_async(std::move(last), std::move(done));
        return std::nullopt;
    }

    // Throws AssetManagerException when the file differs from its entry.
    void check(const std::string& checksum) const {
        if (written_ != entry_.size || !entry_.checksum_is(checksum)) {
            throw AssetManagerException(
                fmt::format("Downloaded file {} does not match the index: {} bytes with SHA-1 {}, "
                            "expected {} bytes with SHA-1 {}",
                            entry_.local_path, written_, checksum, entry_.size, entry_.checksum));
        }
    }

    const IndexEntry& entry() const { return entry_; }

  private:
    void open() {
        if (out_)
            return;
        // Links on the way and at the file's place are replaced, never written through.
        create_folders_inside(folder_, relative_.parent_path());
        out_ = open_file_for_writing(file_, true);
        digest_ = hasher_.start();
    }

    void write_piece() {
        write_bytes(piece_);
        digest_->update(std::move(piece_));
        piece_ = {};
    }

    void write_bytes(const std::vector<char>& bytes) {
        if (bytes.empty())
            return;
        out_->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!*out_)
            fail_write();
        written_ += static_cast<std::int64_t>(bytes.size());
    }

    [[noreturn]] void fail_write() const {
        throw fs::filesystem_error("cannot write downloaded file", file_,
                                   std::make_error_code(std::errc::io_error));
    }

    IndexEntry entry_;
    fs::path folder_;
    fs::path relative_;
    fs::path file_;
    Sha1Worker& hasher_;
    std::optional<std::fstream> out_;
    std::shared_ptr<Sha1Worker::Digest> digest_;
    std::vector<char> piece_;  // received bytes not yet written
    std::int64_t written_ = 0;
    std::uint64_t received_ = 0;  // bytes taken in, written or not yet
};

// The end of a group of files (a version's): once its last transfer has ended and the last of
// its files has been checked. Used on the batch's thread only.
struct GroupEnd {
    std::function<void()> on_end;
    std::size_t checks = 0;  // files whose digest is still being taken
    bool transfers_ended = false;

    void end_if_done() {
        if (transfers_ended && checks == 0 && on_end)
            std::exchange(on_end, nullptr)();
    }
};

// What ends a file's transfer: the file is closed, and checked against its entry once its digest
// is known; a refused transfer is logged (the batch fails it).
std::function<void(long)> file_done(std::shared_ptr<FileSink> sink, std::string url,
                                    DownloadProgressReport& report, DownloadBatch& batch,
                                    std::shared_ptr<GroupEnd> group) {
    return [sink, url = std::move(url), &report, &batch, group](long status) {
        if (status >= 400) {
            LOG_ERROR(logging::root(), "Error downloading {}: status code: {}", url, status);
            return;
        }
        sink->close();
        auto downloaded = [sink, &report](const std::string& checksum) {
            sink->check(checksum);
            report.on_file_downloaded(sink->entry().local_path);
        };
        // The hasher may still be on the file: the loop goes on receiving meanwhile, and the
        // file is checked when its digest comes back.
        auto later = [&batch, group, downloaded](const std::string& checksum,
                                                 const std::exception_ptr& failure) {
            batch.transfers.post_work([group, downloaded, checksum, failure] {
                --group->checks;
                if (failure)
                    std::rethrow_exception(failure);
                downloaded(checksum);
                group->end_if_done();
            });
        };
        if (const auto checksum = sink->checksum(later))
            return downloaded(*checksum);
        // The digest's return is run on this thread, so it comes after these.
        ++group->checks;
        batch.transfers.announce_work();
    };
}

}  // namespace

FileDownloader::FileDownloader(std::shared_ptr<const AssetManagerConfig> config,
                               std::shared_ptr<const http::Client> session)
    : config_(std::move(config)), session_(std::move(session)) {}

std::string FileDownloader::assets_url() const {
    return config_->base_url() + "/assets";
}

std::string FileDownloader::file_url(const IndexEntry& entry) const {
    return assets_url() + url::percent_encode(entry.remote_path, "/");
}

std::string FileDownloader::get_ignore_rules(const Index& index, std::stop_token stop) const {
    const auto entry = index.get_ignore_rules_entry();
    if (!entry)
        throw AssetManagerException(
            fmt::format("The index of {} lists no ignore file", index.version_url));
    http::Request request;
    request.url = file_url(*entry);
    request.timeout = config_->rest_timeout();
    request.verify_tls = config_->verify_ssl_cert();
    request.stop = std::move(stop);
    request.max_body_size = config_->max_answer_size();
    http::Response response = bounded_answer([&] { return session_->send(request); });
    response.raise_for_status();
    return std::move(response.body);
}

std::unique_ptr<DownloadBatch> FileDownloader::new_batch() const {
    http::TransferBatchSettings settings;
    settings.timeout = config_->download_timeout();
    settings.verify_tls = config_->verify_ssl_cert();
    settings.headers = config_->extra_headers();
    return std::make_unique<DownloadBatch>(std::move(settings));
}

void FileDownloader::download_files(DownloadBatch& batch, std::vector<IndexEntry> entries,
                                    const fs::path& target, DownloadProgressReport& report,
                                    std::function<void()> on_end) const {
    report.on_start_download_files(static_cast<int>(entries.size()));
    const std::size_t count = entries.size();
    auto group = std::make_shared<GroupEnd>();
    group->on_end = std::move(on_end);
    // Only the entries wait; a transfer and its file are made when a connection is free.
    auto waiting = std::make_shared<const std::vector<IndexEntry>>(std::move(entries));
    auto make_transfer = [this, waiting, target, &report, &batch, group](std::size_t position) {
        const IndexEntry& entry = (*waiting)[position];
        auto sink =
            std::make_shared<FileSink>(entry, target,
                                       path_style::to_fs_path(normal_local_path(entry.local_path),
                                                              path_style::PathStyle::Posix),
                                       batch.hasher);
        http::Transfer transfer;
        transfer.url = file_url(entry);
        transfer.on_body = [sink](std::string_view bytes) { sink->write(bytes); };
        transfer.on_done = file_done(sink, transfer.url, report, batch, group);
        return transfer;
    };
    batch.transfers.add_group(config_->max_connections(), count, std::move(make_transfer), [group] {
        group->transfers_ended = true;
        group->end_if_done();
    });
}

}  // namespace orx::asset_manager
