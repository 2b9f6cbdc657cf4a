// A bounded queue of values from many producers to one consumer, made as a pair of ends
// (`make_bounded_channel`). Producers never wait: `try_send` answers at once whether the value
// went in, the queue was full or the receiving end is gone. The consumer waits with a time-out.
// The channel closes for the consumer when every sending end has been dropped (after what was
// queued has been taken), and for the producers when the receiving end has been dropped.
//
// Sending ends are copyable and safe from any thread; the receiving end is move-only and belongs
// to one thread at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace corvane {

enum class SendStatus { sent, full, closed };

namespace channel_detail {

template <class T>
struct Shared {
    explicit Shared(std::size_t capacity) : capacity(capacity) {}

    const std::size_t capacity;
    std::mutex lock;
    std::condition_variable ready;
    std::deque<T> queue;        // guarded by lock
    std::size_t senders = 0;    // guarded by lock
    bool receiver_gone = false;  // guarded by lock
};

}  // namespace channel_detail

template <class T>
class ChannelReceiver;

template <class T>
class ChannelSender {
public:
    ChannelSender(const ChannelSender& other) : shared_(other.shared_) { join(); }
    ChannelSender(ChannelSender&& other) noexcept : shared_(std::move(other.shared_)) {}
    ChannelSender& operator=(ChannelSender other) noexcept {
        std::swap(shared_, other.shared_);
        return *this;
    }
    ~ChannelSender() {
        if (!shared_) return;
        bool last = false;
        {
            std::lock_guard guard(shared_->lock);
            last = --shared_->senders == 0;
        }
        if (last) shared_->ready.notify_all();
    }

    // Queues `value` when there is room; a full or closed channel drops it.
    SendStatus try_send(T value) const {
        {
            std::lock_guard guard(shared_->lock);
            if (shared_->receiver_gone) return SendStatus::closed;
            if (shared_->queue.size() >= shared_->capacity) return SendStatus::full;
            shared_->queue.push_back(std::move(value));
        }
        shared_->ready.notify_one();
        return SendStatus::sent;
    }

private:
    template <class U>
    friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_bounded_channel(std::size_t);

    explicit ChannelSender(std::shared_ptr<channel_detail::Shared<T>> shared)
        : shared_(std::move(shared)) {
        join();
    }
    void join() {
        std::lock_guard guard(shared_->lock);
        ++shared_->senders;
    }

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

// What a receive found: a value, nothing within the time (or nothing waiting), or the end.
template <class T>
struct Received {
    enum class Kind { value, empty, closed };
    Kind kind = Kind::empty;
    std::optional<T> value;
};

template <class T>
class ChannelReceiver {
public:
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&&) noexcept = default;
    ChannelReceiver(const ChannelReceiver&) = delete;
    ChannelReceiver& operator=(const ChannelReceiver&) = delete;
    ~ChannelReceiver() {
        if (!shared_) return;
        std::lock_guard guard(shared_->lock);
        shared_->receiver_gone = true;
        shared_->queue.clear();
    }

    // The oldest queued value, waiting up to `timeout` for one; closed once every sender is gone
    // and nothing is queued.
    Received<T> receive_for(std::chrono::nanoseconds timeout) {
        std::unique_lock guard(shared_->lock);
        shared_->ready.wait_for(guard, timeout,
                                [&] { return !shared_->queue.empty() || shared_->senders == 0; });
        return take(guard);
    }

    // As `receive_for` without waiting.
    Received<T> try_receive() {
        std::unique_lock guard(shared_->lock);
        return take(guard);
    }

private:
    template <class U>
    friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_bounded_channel(std::size_t);

    explicit ChannelReceiver(std::shared_ptr<channel_detail::Shared<T>> shared)
        : shared_(std::move(shared)) {}

    Received<T> take(std::unique_lock<std::mutex>&) {
        Received<T> result;
        if (!shared_->queue.empty()) {
            result.kind = Received<T>::Kind::value;
            result.value.emplace(std::move(shared_->queue.front()));
            shared_->queue.pop_front();
        } else if (shared_->senders == 0) {
            result.kind = Received<T>::Kind::closed;
        }
        return result;
    }

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

// A channel with room for `capacity` values (at least 1).
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_bounded_channel(std::size_t capacity) {
    auto shared = std::make_shared<channel_detail::Shared<T>>(capacity == 0 ? 1 : capacity);
    return {ChannelSender<T>(shared), ChannelReceiver<T>(shared)};
}

}  // namespace corvane
