/*
 * Queues published events as server-sent event texts numbered up to last_. Each reader keeps its
 * own position, so several can read the same message.
 */
#include "shell_events.h"

namespace corvane::harness {

void ShellEvents::publish(std::string_view event, const nlohmann::json& payload) {
    const nlohmann::json message = {{"event", event}, {"payload", payload}};
    // Invalid UTF-8 is replaced here; the default handler would throw.
    std::string text = "data: " + message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text += "\n\n";
    {
        std::lock_guard guard(lock_);
        if (closed_) return;
        messages_.push_back(std::move(text));
        ++last_;
        if (messages_.size() > kKept) messages_.pop_front();
    }
    changed_.notify_all();
}

std::uint64_t ShellEvents::current() const {
    std::lock_guard guard(lock_);
    return last_;
}

std::optional<std::string> ShellEvents::next(std::uint64_t& after,
                                             std::chrono::milliseconds wait) {
    std::unique_lock guard(lock_);
    const bool woke =
        changed_.wait_for(guard, wait, [&] { return closed_ || last_ > after; });
    // Checked first, so messages still unread at closing are not delivered.
    if (closed_) return std::nullopt;
    if (!woke) return std::string(": ping\n\n");
    // With last_ at 10 and 4 messages kept, numbers 7 to 10 remain: a reader at 2 is moved to 6
    // and gets 7.
    const std::uint64_t first_kept = last_ - messages_.size() + 1;
    if (after + 1 < first_kept) after = first_kept - 1;
    std::string text = messages_[after + 1 - first_kept];
    ++after;
    return text;
}

void ShellEvents::close() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
    }
    changed_.notify_all();
}

}  // namespace corvane::harness
