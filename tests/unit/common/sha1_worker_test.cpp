#include "common/files/sha1_worker.hpp"

#include <gtest/gtest.h>

#include <future>
#include <random>

#include "common/files/sha1.hpp"

namespace orx {
namespace {

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

std::string sha1_of(std::string_view bytes) {
    Sha1 sha1;
    sha1.update(bytes);
    return sha1.hexdigest();
}

// The bytes of `content` from `offset`, at most one piece, in a piece of the worker's pool.
std::vector<char> piece_of(Sha1Worker& worker, std::string_view content, std::size_t offset) {
    std::vector<char> piece = worker.take_piece();
    const auto length = std::min(Sha1Worker::kPieceSize, content.size() - offset);
    piece.insert(piece.end(), content.data() + offset, content.data() + offset + length);
    return piece;
}

// Files of every size around the piece size, fed interleaved through a pool of two pieces (so
// the producer keeps waiting for the worker), give the digests of their bytes, whether they end
// on the worker's thread or the caller's.
TEST(Sha1Worker, InterleavedFilesGiveTheirOwnDigests) {
    const std::size_t piece = Sha1Worker::kPieceSize;
    const std::vector<std::size_t> sizes = {0, 1, piece - 1, piece, piece + 1, 5 * piece + 77};
    for (const bool asynchronous : {false, true}) {
        Sha1Worker worker(2);
        std::vector<std::string> contents;
        std::vector<std::shared_ptr<Sha1Worker::Digest>> digests;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            contents.push_back(random_bytes(sizes[i], static_cast<unsigned>(i)));
            digests.push_back(worker.start());
        }
        // All but the last piece of each file go to the worker, a piece from each file in turn.
        auto whole_pieces = [&](std::size_t i) {
            return contents[i].empty() ? 0 : (contents[i].size() - 1) / piece;
        };
        for (std::size_t k = 0; k < 6; ++k) {
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                if (k < whole_pieces(i))
                    digests[i]->update(piece_of(worker, contents[i], k * piece));
            }
        }
        std::vector<std::promise<std::string>> results(sizes.size());
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            auto last = piece_of(worker, contents[i], whole_pieces(i) * piece);
            if (!asynchronous) {
                results[i].set_value(digests[i]->finish(std::move(last)));
                continue;
            }
            digests[i]->finish_async(
                std::move(last),
                [&results, i](const std::string& checksum, const std::exception_ptr& failure) {
                    if (failure)
                        results[i].set_exception(failure);
                    else
                        results[i].set_value(checksum);
                });
        }
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            EXPECT_EQ(results[i].get_future().get(), sha1_of(contents[i]))
                << sizes[i] << " bytes" << (asynchronous ? ", finished on the worker" : "");
        }
    }
}

// Pieces that the producer holds are not waited for: taking more than the pool's bound while
// holding them all goes on instead of waiting for ever.
TEST(Sha1Worker, PiecesHeldByTheProducerAreNotWaitedFor) {
    Sha1Worker worker(2);
    auto taking = std::async(std::launch::async, [&worker] {
        std::vector<std::vector<char>> held;
        held.reserve(5);
        for (int i = 0; i < 5; ++i)
            held.push_back(worker.take_piece());
        for (auto& piece : held)
            worker.give_back(std::move(piece));
    });
    ASSERT_EQ(taking.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    taking.get();
}

// A worker stopped with work queued drops it without calling back; digests and pieces still
// held go back to it afterwards without harm.
TEST(Sha1Worker, StoppingDropsQueuedWork) {
    Sha1Worker worker(4);
    auto digest = worker.start();
    std::atomic<int> calls{0};
    for (int i = 0; i < 3; ++i)
        digest->update(piece_of(worker, random_bytes(Sha1Worker::kPieceSize, 1), 0));
    auto kept = worker.take_piece();
    digest->finish_async({}, [&calls](const std::string&, const std::exception_ptr&) { ++calls; });
    worker.stop();
    const int after_stop = calls.load();
    EXPECT_LE(after_stop, 1);
    worker.give_back(std::move(kept));
    digest.reset();
    EXPECT_EQ(calls.load(), after_stop);
}

}  // namespace
}  // namespace orx
