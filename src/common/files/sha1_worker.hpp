// SHA-1 digests taken on a thread of their own, for a thread that must keep receiving: the
// transfer loop of a download hands over each file's bytes in pieces as it writes them, and only
// waits for a file's digest when the file ends (by then the worker has mostly caught up).
//
// Pieces come from a pool: while its bound is reached, taking a piece waits for the worker to
// give one back, so a worker that falls behind holds its producer back instead of piling up
// memory. (Pieces that producers hold beyond the bound are made anew rather than waited for.)
//
// One producer thread takes pieces and uses the digests; the worker thread only hashes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/async/mutex.hpp"
#include "common/files/sha1.hpp"

namespace orx {

class Sha1Worker {
  public:
    static constexpr std::size_t kPieceSize = std::size_t{64} << 10;

    explicit Sha1Worker(std::size_t max_pieces = 64);
    ~Sha1Worker();  // drops what is still queued, then joins
    Sha1Worker(const Sha1Worker&) = delete;
    Sha1Worker& operator=(const Sha1Worker&) = delete;

    // An empty piece with room for kPieceSize bytes. It goes back to the pool through
    // Digest::update or give_back.
    std::vector<char> take_piece();
    void give_back(std::vector<char> piece);

    // One file's digest in progress.
    class Digest : public std::enable_shared_from_this<Digest> {
      public:
        // Hands the piece's bytes over to be digested after those handed before.
        void update(std::vector<char> piece);
        // True when the worker holds none of this digest's pieces.
        bool caught_up() const;
        // Ends the digest with the last piece, which is digested on the calling thread once the
        // worker is done with the others; 40 lowercase hexadecimal digits. Throws
        // std::runtime_error when OpenSSL failed.
        std::string finish(std::vector<char> last_piece = {});
        // Ends the digest without waiting: the worker digests the last piece after the others
        // and calls `done` (which must not throw) on its own thread with the hexadecimal digits,
        // or with the failure. A worker stopped first never calls it.
        using Done = std::function<void(std::string checksum, std::exception_ptr failure)>;
        void finish_async(std::vector<char> last_piece, Done done);

      private:
        friend class Sha1Worker;
        explicit Digest(Sha1Worker& worker) : worker_(worker) {}

        void queue(std::vector<char> piece, Done done);

        Sha1Worker& worker_;
        // The worker's side. The context and the failure are handed between the threads: the
        // worker thread alone uses them while pieces are queued, the owner once none is.
        Sha1 sha1_;
        // Pieces queued or being digested; guarded by the worker's mutex (which the analysis
        // cannot name through the worker thread's reference to the digest).
        std::size_t queued_ = 0;
        std::exception_ptr failure_;
    };

    // A new digest; it must not outlive the worker.
    std::shared_ptr<Digest> start();

    // Ends the thread; what is queued is dropped. Digests and pieces may still be given back.
    void stop();

  private:
    struct Queued {
        std::shared_ptr<Digest> digest;
        std::vector<char> piece;
        Digest::Done done;  // set on the digest's last piece
    };

    void run();

    const std::size_t max_pieces_;
    mutable Mutex mutex_;  // also guards each digest's count of queued pieces
    std::condition_variable changed_;
    std::deque<Queued> queue_ GUARDED_BY(mutex_);
    std::vector<std::vector<char>> free_pieces_ GUARDED_BY(mutex_);
    std::size_t pieces_made_ GUARDED_BY(mutex_) = 0;
    std::size_t pending_ GUARDED_BY(mutex_) = 0;  // pieces queued or being digested
    bool closing_ GUARDED_BY(mutex_) = false;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace orx
