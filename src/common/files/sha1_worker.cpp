/*
 * Runs one thread that hashes queued pieces and returns their buffers to a pool. A piece goes from
 * take_piece through Digest::queue to run, and from there back to the pool. One mutex guards the
 * queue, the pool and the counts, and one condition variable serves all the waits, which is why
 * changes are announced with notify_all.
 */
#include "common/files/sha1_worker.hpp"

#include <algorithm>
#include <string_view>

namespace orx {

Sha1Worker::Sha1Worker(std::size_t max_pieces)
    : max_pieces_(std::max<std::size_t>(max_pieces, 1)), thread_([this] { run(); }) {}

Sha1Worker::~Sha1Worker() {
    stop();
}

void Sha1Worker::stop() {
    // Declared outside the lock's scope, so that dropped pieces, callbacks and perhaps the last
    // hold on a digest are destroyed without the mutex. A piece already being hashed is finished
    // before the join returns.
    std::deque<Queued> dropped;
    {
        MutexLock lock(mutex_);
        closing_ = true;
        dropped.swap(queue_);
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

std::shared_ptr<Sha1Worker::Digest> Sha1Worker::start() {
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<Digest>(new Digest(*this));
}

std::vector<char> Sha1Worker::take_piece() {
    MutexLock lock(mutex_);
    // Only pieces on their way to the worker are waited for: those that producers hold may
    // never come back while this one waits.
    changed_.wait(lock.native(), [this]() REQUIRES(mutex_) {
        return !free_pieces_.empty() || pieces_made_ < max_pieces_ || pending_ == 0;
    });
    if (!free_pieces_.empty()) {
        std::vector<char> piece = std::move(free_pieces_.back());
        free_pieces_.pop_back();
        return piece;
    }
    ++pieces_made_;
    // The allocation needs no shared state, so the worker is not held up by it.
    lock.unlock();
    std::vector<char> piece;
    piece.reserve(kPieceSize);
    return piece;
}

void Sha1Worker::give_back(std::vector<char> piece) {
    if (piece.capacity() < kPieceSize)
        return;  // not one of the pool's
    // Clearing keeps the capacity, so the buffer is reused without a new allocation.
    piece.clear();
    {
        MutexLock lock(mutex_);
        free_pieces_.push_back(std::move(piece));
    }
    changed_.notify_all();
}

void Sha1Worker::Digest::update(std::vector<char> piece) {
    queue(std::move(piece), nullptr);
}

void Sha1Worker::Digest::queue(std::vector<char> piece, Done done) {
    {
        MutexLock lock(worker_.mutex_);
        ++queued_;
        ++worker_.pending_;
        // The shared pointer keeps the digest alive until the worker is done with the piece, even
        // if its owner lets go. The counts rise under the same lock as the push, so the worker
        // cannot lower them first.
        worker_.queue_.push_back({shared_from_this(), std::move(piece), std::move(done)});
    }
    worker_.changed_.notify_all();
}

bool Sha1Worker::Digest::caught_up() const {
    MutexLock lock(worker_.mutex_);
    return queued_ == 0;
}

std::string Sha1Worker::Digest::finish(std::vector<char> last_piece) {
    {
        MutexLock lock(worker_.mutex_);
        worker_.changed_.wait(lock.native(), [this] { return queued_ == 0; });
    }
    // With nothing queued the worker no longer touches the failure or the SHA-1 context, so both
    // are used here without the lock.
    if (failure_)
        std::rethrow_exception(failure_);
    sha1_.update(std::string_view(last_piece.data(), last_piece.size()));
    worker_.give_back(std::move(last_piece));
    return sha1_.hexdigest();
}

void Sha1Worker::Digest::finish_async(std::vector<char> last_piece, Done done) {
    queue(std::move(last_piece), std::move(done));
}

void Sha1Worker::run() {
    while (true) {
        Queued queued;
        {
            MutexLock lock(mutex_);
            changed_.wait(lock.native(),
                          [this]() REQUIRES(mutex_) { return closing_ || !queue_.empty(); });
            // Tested before the queue is read, so stopping wins over waiting work.
            if (closing_)
                return;
            queued = std::move(queue_.front());
            queue_.pop_front();
        }
        // Pieces of one digest are queued in order and this thread alone takes them, so its
        // SHA-1 context is used by one thread at a time.
        Digest& digest = *queued.digest;
        std::exception_ptr failure;
        std::string checksum;
        try {
            digest.sha1_.update(std::string_view(queued.piece.data(), queued.piece.size()));
            if (queued.done && !digest.failure_)
                checksum = digest.sha1_.hexdigest();
        } catch (...) {
            failure = std::current_exception();
        }
        queued.piece.clear();
        {
            MutexLock lock(mutex_);
            // The first failure is kept and passed on: if the second piece fails, `done` gets that
            // failure and an empty checksum, even when the last piece went well.
            if (failure && !digest.failure_)
                digest.failure_ = failure;
            failure = digest.failure_;
            // Once this reaches zero and the lock is released, the owner may use the context, so
            // hashing must be finished by now.
            --digest.queued_;
            --pending_;
            if (queued.piece.capacity() >= kPieceSize)
                free_pieces_.push_back(std::move(queued.piece));
        }
        changed_.notify_all();
        // Called without the mutex, so the callback may itself use functions that lock it.
        if (queued.done)
            queued.done(std::move(checksum), failure);
        // The digest may go with this hold, outside the lock: it gives its piece back.
    }
}

}  // namespace orx
