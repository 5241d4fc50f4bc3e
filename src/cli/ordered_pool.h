// Runs a job for each of n inputs on several threads and hands the results
// to the caller's thread in input order. At most `window` results wait
// ahead of the one the caller needs next, so memory stays bounded however
// many inputs there are.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace cli {

template <class Result>
class OrderedPool {
public:
    // work(i) runs on a worker thread; it must not throw.
    OrderedPool(size_t n, unsigned jobs, std::function<Result(size_t)> work)
        : n_(n), window_(jobs * 4 + 4), work_(std::move(work)), slots_(window_) {
        if (jobs == 0) jobs = 1;
        for (unsigned t = 0; t < jobs && t < n; ++t) threads_.emplace_back([this] { Run(); });
    }
    ~OrderedPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    // Waits at most `limit` for the result of input i; true when it is there (Take then does not wait).
    bool WaitFor(size_t i, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::optional<Result>& slot = slots_[i % window_];
        return changed_.wait_for(lock, limit, [&] { return slot.has_value(); });
    }

    // The result of input i, waiting for it; call for i = 0, 1, 2, ... in turn.
    Result Take(size_t i) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<Result>& slot = slots_[i % window_];
        changed_.wait(lock, [&] { return slot.has_value(); });
        Result r = std::move(*slot);
        slot.reset();
        consumed_ = i + 1;
        lock.unlock();
        changed_.notify_all();
        return r;
    }

private:
    void Run() {
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Claim the next input only when its slot is free.
                changed_.wait(lock, [&] { return stop_ || next_ >= n_ || next_ < consumed_ + window_; });
                if (stop_ || next_ >= n_) return;
                i = next_++;
            }
            Result r = work_(i);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slots_[i % window_] = std::move(r);
            }
            changed_.notify_all();
        }
    }

    const size_t n_;
    const size_t window_;
    std::function<Result(size_t)> work_;
    std::vector<std::optional<Result>> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t next_ = 0;       // the next input a worker claims
    size_t consumed_ = 0;   // inputs the caller has taken
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace cli
