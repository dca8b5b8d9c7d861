#include "common/http/transfer_batch.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include <curl/curl.h>

#include "common/async/async_task.hpp"
#include "common/async/mutex.hpp"
#include "common/http/curl_errors.hpp"
#include "common/http/curl_handle.hpp"
#include "common/platform/platform.hpp"

namespace orx::http {

namespace {

// Large receive pieces keep the system calls few. libcurl allocates this buffer for every
// transfer and frees it at its end: above the allocator's threshold for mapping memory of its own
// (128 KiB unless an earlier large free raised it), each of thousands of transfers would map fresh
// pages and fault them in again, which doubled a download's time.
constexpr long kReceiveBuffer = 100 * 1024;

}  // namespace

struct TransferBatch::Impl {
    struct Group {
        int max_connections = 1;
        std::size_t count = 0;
        std::function<Transfer(std::size_t)> make_transfer;
        std::function<void()> on_done;
        std::size_t started = 0;
        int running = 0;
        std::size_t left = 0;  // transfers not yet ended

        bool waiting() const { return started < count; }
    };

    // A transfer on one of the reused easy handles.
    struct Running {
        CurlEasy easy;
        std::size_t group = 0;
        Transfer transfer;
        long status = 0;
        std::exception_ptr failure;  // what on_body threw
        bool active = false;
    };

    TransferBatchSettings settings;
    CurlHeaders header_list;
    std::string ca_bundle;
    std::vector<Group> groups;
    std::vector<std::unique_ptr<Running>> slots;
    CurlMulti multi;
    std::size_t announced = 0;  // work announced and not yet run

    Mutex posted_mutex;
    std::vector<std::function<void()>> posted GUARDED_BY(posted_mutex);

    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto* running = static_cast<Running*>(user);
        const size_t length = size * count;
        if (running->status == 0)
            running->status = running->easy.response_code();
        if (running->status >= 400)
            return length;
        try {
            if (running->transfer.on_body)
                running->transfer.on_body(std::string_view(data, length));
        } catch (...) {
            running->failure = std::current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
        return length;
    }

    Running& free_slot() {
        for (auto& slot : slots) {
            if (!slot->active)
                return *slot;
        }
        slots.push_back(std::make_unique<Running>());
        return *slots.back();
    }

    void start(std::size_t group, Transfer transfer) {
        Running& slot = free_slot();
        slot.easy.reset();
        slot.group = group;
        slot.transfer = std::move(transfer);
        slot.status = 0;
        slot.failure = nullptr;
        CurlEasy& easy = slot.easy;
        easy.set_web_request(slot.transfer.url, ca_bundle, settings.verify_tls);
        easy.set(CURLOPT_HTTPGET, 1L);
        easy.set(CURLOPT_HTTPHEADER, header_list.get());
        easy.set(CURLOPT_BUFFERSIZE, kReceiveBuffer);
        easy.set(CURLOPT_WRITEFUNCTION, &Impl::on_body);
        easy.set(CURLOPT_WRITEDATA, &slot);
        easy.set(CURLOPT_PRIVATE, static_cast<void*>(&slot));
        easy.set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout.count()));
        multi.add(easy);
        slot.active = true;
    }

    void fill() {
        for (std::size_t g = 0; g < groups.size(); ++g) {
            Group& group = groups[g];
            while (group.running < group.max_connections && group.waiting()) {
                start(g, group.make_transfer(group.started));
                ++group.started;
                ++group.running;
            }
        }
    }

    void release(Running& slot) {
        multi.remove(slot.easy);
        slot.active = false;
    }

    void end_transfer(Running& slot, CURLcode code) {
        Group& group = groups.at(slot.group);
        const std::string url = slot.transfer.url;
        release(slot);
        --group.running;
        if (slot.failure)
            std::rethrow_exception(slot.failure);
        if (code == CURLE_OPERATION_TIMEDOUT) {
            const std::string text = slot.easy.error_text(code);
            throw TransferTimeoutError("Transfer timed out: " + text, url, text);
        }
        if (code != CURLE_OK)
            throw_transport_error(code, slot.easy.error_text(code), url);
        const long status = slot.status != 0 ? slot.status : slot.easy.response_code();
        if (slot.transfer.on_done)
            slot.transfer.on_done(status);
        slot.transfer = {};
        if (--group.left == 0 && group.on_done)
            group.on_done();
    }

    bool busy() const {
        return announced > 0 || std::any_of(groups.begin(), groups.end(), [](const Group& g) {
                   return g.running > 0 || g.waiting();
               });
    }

    // Runs the work posted so far; true when there was any.
    bool run_posted() {
        std::vector<std::function<void()>> work;
        {
            MutexLock lock(posted_mutex);
            work.swap(posted);
        }
        for (auto& piece : work) {
            --announced;
            piece();
        }
        return !work.empty();
    }

    void drop_running() {
        for (auto& slot : slots) {
            if (slot->active)
                release(*slot);
        }
    }
};

TransferBatch::TransferBatch(TransferBatchSettings settings) : impl_(std::make_unique<Impl>()) {
    curl_global_init_once();
    impl_->settings = std::move(settings);
    for (const auto& [name, value] : impl_->settings.headers)
        impl_->header_list.append(header_line(name, value));
    impl_->ca_bundle =
        impl_->settings.ca_bundle.empty() ? platform::ca_bundle_path() : impl_->settings.ca_bundle;
}

TransferBatch::~TransferBatch() {
    impl_->drop_running();
}

void TransferBatch::add_group(int max_connections, std::size_t count,
                              std::function<Transfer(std::size_t)> make_transfer,
                              std::function<void()> on_group_done) {
    Impl::Group group;
    group.max_connections = std::max(1, max_connections);
    group.count = count;
    group.left = count;
    group.make_transfer = std::move(make_transfer);
    group.on_done = std::move(on_group_done);
    impl_->groups.push_back(std::move(group));
}

void TransferBatch::announce_work() {
    ++impl_->announced;
}

void TransferBatch::post_work(std::function<void()> work) {
    {
        MutexLock lock(impl_->posted_mutex);
        impl_->posted.push_back(std::move(work));
    }
    impl_->multi.wakeup();
}

void TransferBatch::run(std::stop_token stop) {
    Impl& impl = *impl_;
    CurlMulti& multi = impl.multi;
    std::stop_callback wake(stop, [&multi] { multi.wakeup(); });
    long connections = 0;
    for (const auto& group : impl.groups)
        connections += group.max_connections;
    multi.set(CURLMOPT_MAXCONNECTS, std::max(connections, 1L));
    try {
        for (auto& group : impl.groups) {
            if (group.left == 0 && group.on_done)
                group.on_done();
        }
        while (true) {
            if (stop.stop_requested())
                throw TaskCancelled();
            impl.fill();
            if (!impl.busy())
                break;
            int still_running = 0;
            const CURLMcode performed = multi.perform(still_running);
            if (performed != CURLM_OK)
                throw HttpConnectionError(curl_multi_strerror(performed));
            bool ended = false;
            while (CURLMsg* message = multi.next_message()) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                void* slot = nullptr;
                curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &slot);
                const CURLcode code = message->data.result;
                impl.end_transfer(*static_cast<Impl::Running*>(slot), code);
                ended = true;
                if (stop.stop_requested())
                    throw TaskCancelled();
            }
            if (impl.run_posted())
                ended = true;
            if (ended)
                continue;  // fill the freed places before waiting
            const CURLMcode polled = multi.poll(std::chrono::seconds(1));
            if (polled != CURLM_OK)
                throw HttpConnectionError(curl_multi_strerror(polled));
        }
    } catch (...) {
        impl.drop_running();
        throw;
    }
}

}  // namespace orx::http
