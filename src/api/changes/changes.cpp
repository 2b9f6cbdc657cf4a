/*
 * Turns change messages and periodic polls into page events and desktop reminders. Other threads
 * push messages through a mutex-guarded queue, and one loop takes them out and hands each, with
 * the current time, to a state machine that has no locks because only that loop touches it. Events
 * and polls only set flags and queue reminder ids or rows; a single apply step empties them all,
 * tells the page and shows the popups. A live subscription turns polling off, and losing it turns
 * polling back on, comparing each poll with baselines kept from the one before.
 */
#include "api/changes/changes.h"

#include <algorithm>

#include <fmt/format.h>

#include "api/notifications/notifications.h"
#include "gateway/request_context.h"
#include "api/shell/shell_cache.h"
#include "core/window_focus.h"
#include "core/tray_status.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "gateway/failures.h"
#include "gateway/table_client.h"
#include "session/session_store.h"

namespace corvane {

namespace {

// A missing key, a value of another type and an `object` that is not a JSON object all give empty
// text, so callers can pass unchecked rows.
std::string changes_text_of(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing "read_at" counts as unread just like null; any other value, even empty text, counts as
// read.
bool is_unread_reminder(const nlohmann::json& row) {
    if (!row.is_object()) return false;
    const auto read_at = row.find("read_at");
    return (read_at == row.end() || read_at->is_null()) &&
           changes_text_of(row, "kind") == "work_reminder";
}

// "<id>|<read_at>" of a notification row; a value that is not text counts as empty.
std::string snapshot_entry(const nlohmann::json& row) {
    return changes_text_of(row, "id") + "|" + changes_text_of(row, "read_at");
}

std::string changes_trimmed_text(const nlohmann::json& row, const char* key) {
    return std::string(trim_unicode_space(changes_text_of(row, key)));
}

}  // namespace

bool ChangesChannel::send(ChangesMessage message) {
    {
        std::lock_guard lock(mutex_);
        // Checked under the same lock that close_receiver takes, so a message is either queued
        // before the close and cleared by it, or refused here.
        if (receiver_gone_) return false;
        queue_.push_back(std::move(message));
    }
    // Notified after the lock is released, so the woken receiver does not run straight into a held
    // mutex.
    ready_.notify_one();
    return true;
}

std::optional<ChangesMessage> ChangesChannel::receive(std::optional<ChangesTime> deadline,
                                                      bool& ended) {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping and after each wake-up, so a message queued before
    // the wait is not missed and a spurious wake-up returns nothing. With a deadline already past,
    // a queued message is still taken.
    const auto ready = [this] { return !queue_.empty() || senders_gone_; };
    if (deadline)
        ready_.wait_until(lock, *deadline, ready);
    else
        ready_.wait(lock, ready);
    ended = false;
    // The queue is emptied before the end is reported: with two messages queued when the senders
    // close, two calls return them with `ended` false and the third sets it.
    if (!queue_.empty()) {
        ChangesMessage message = std::move(queue_.front());
        queue_.pop_front();
        return message;
    }
    ended = senders_gone_;
    return std::nullopt;
}

void ChangesChannel::close_senders() {
    {
        std::lock_guard lock(mutex_);
        senders_gone_ = true;
    }
    ready_.notify_all();
}

void ChangesChannel::close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    queue_.clear();
}

std::optional<ChangeEvent> parse_change_event(std::string_view data) {
    // The `false` turns exceptions off: malformed text gives a discarded value, which is not an
    // object and so ends in the return below.
    const nlohmann::json value = nlohmann::json::parse(data, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    ChangeEvent event;
    event.entity = changes_text_of(value, "entity");
    if (event.entity != "works" && event.entity != "inbox" && event.entity != "notifications")
        return std::nullopt;
    event.op = changes_text_of(value, "op");
    event.id = changes_text_of(value, "id");
    event.team_id = changes_text_of(value, "team_id");
    event.kind = changes_text_of(value, "kind");
    const auto unread = value.find("unread");
    event.unread = unread != value.end() && unread->is_boolean() && unread->get<bool>();
    return event;
}

std::optional<DesktopNotification> reminder_notification(const nlohmann::json& row) {
    DesktopNotification shown;
    shown.title = changes_trimmed_text(row, "title");
    if (shown.title.empty()) return std::nullopt;
    shown.body = changes_trimmed_text(row, "body");
    shown.extras = {{"notificationId", changes_text_of(row, "id")}};
    const std::string link = changes_trimmed_text(row, "link");
    // "/works/1" is kept; "//host/x" also starts with a slash, but a browser would resolve it to
    // another host.
    if (link.starts_with("/") && !link.starts_with("//")) shown.extras["link"] = link;
    return shown;
}

std::optional<std::string> cached_shell_active_space(const AppState& state) {
    const auto account = load_shell_cache(state);
    if (!account || !account->active_space) return std::nullopt;
    return account->active_space->id;
}

ChangesWatcher::ChangesWatcher(AppState state, ChangesTime start)
    : state_(std::move(state)), next_poll_at_(start) {}

std::optional<ChangesTime> ChangesWatcher::wake_at() const {
    // While live no poll is scheduled, so without a pending apply this is none and the loop waits
    // for a message alone.
    if (live_) return apply_at_;
    if (apply_at_) return std::min(*apply_at_, next_poll_at_);
    return next_poll_at_;
}

void ChangesWatcher::handle(const ChangesMessage& message, ChangesTime now) {
    switch (message.kind) {
        case ChangesMessage::Kind::subscribed:
            // Without baselines, the first poll after this stream drops only records what it
            // finds, instead of comparing with data from before the subscription.
            forget_baselines();
            // Changes may have gone unseen before the stream opened, so all three areas are
            // reported as stale, at once and without the debounce.
            works_changed_ = notifications_changed_ = inbox_changed_ = true;
            live_ = true;
            apply();
            return;
        case ChangesMessage::Kind::event:
            take_event(message.data, now);
            break;
        case ChangesMessage::Kind::disconnected:
            // The subscription sends this after failed attempts too. Only the loss of a live
            // stream may move the poll time; otherwise retries coming every few seconds would keep
            // pushing the poll out of reach.
            if (live_) {
                next_poll_at_ = now + kPollEvery;
                live_ = false;
            }
            break;
        case ChangesMessage::Kind::wake:
            // Makes the poll due for the check below the switch; a live stream needs none.
            if (!live_) next_poll_at_ = now;
            break;
    }
    // Polling comes first: if it finds changes it applies them together with any waiting events
    // and clears `apply_at_`, so the next call does not report twice.
    if (!live_) poll_if_due(now);
    apply_if_due(now);
}

void ChangesWatcher::timed_out(ChangesTime now) {
    if (!live_) poll_if_due(now);
    apply_if_due(now);
}

void ChangesWatcher::take_event(std::string_view data, ChangesTime now) {
    auto event = parse_change_event(data);
    if (!event) return;
    // Inbox events, events without a team and all events while no active space is cached pass this
    // filter; only a known mismatch is dropped.
    if (event->entity != "inbox" && !event->team_id.empty()) {
        const auto active = cached_shell_active_space(state_);
        if (active && !ascii_iequals(*active, event->team_id)) return;
    }
    if (event->entity == "works") works_changed_ = true;
    if (event->entity == "inbox") inbox_changed_ = true;
    if (event->entity == "notifications") {
        notifications_changed_ = true;
        if (event->op == "INSERT" && event->kind == "work_reminder" && event->unread &&
            is_uuid(event->id) &&
            std::find(pending_reminder_ids_.begin(), pending_reminder_ids_.end(), event->id) ==
                pending_reminder_ids_.end())
            pending_reminder_ids_.push_back(event->id);
    }
    // Only the first event of a burst sets the time. Events at 0.0, 0.4 and 0.9 s are all applied
    // at 1.0 s, and a steady flow cannot postpone the apply.
    if (!apply_at_) apply_at_ = now + kDebounce;
}

void ChangesWatcher::poll_if_due(ChangesTime now) {
    if (now < next_poll_at_) return;
    poll();
    // Set whether or not the poll succeeded, so a failing gateway is asked again only after the
    // full interval, unless a wake comes sooner.
    next_poll_at_ = now + kPollEvery;
    live_ = false;
    if (pending()) apply();
}

bool ChangesWatcher::pending() const {
    return works_changed_ || notifications_changed_ || inbox_changed_ ||
           !pending_reminder_ids_.empty() || !pending_reminder_rows_.empty();
}

void ChangesWatcher::forget_baselines() {
    known_organization_id_.clear();
    known_team_id_.clear();
    // Unset means "nothing to compare with", which differs from an empty snapshot: after an empty
    // one, every row found counts as new.
    works_fingerprint_.reset();
    notification_snapshot_.reset();
}

void ChangesWatcher::poll() {
    if (!state_.access.session || !is_signed_in(*state_.access.session)) {
        forget_baselines();
        set_tray_unread_count(0);
        return;
    }
    auto context = gateway_request_context(state_);
    if (!context) {
        log_line(fmt::format("[CHANGES] 查变化失败：{}", context.error().message));
        return;
    }
    // Baselines hold for one organization and team. Kept across a switch, they would make the
    // other team's rows look like changes and its old reminders look new.
    if (context->organization_id != known_organization_id_ || context->team_id != known_team_id_) {
        known_organization_id_ = context->organization_id;
        known_team_id_ = context->team_id;
        works_fingerprint_.reset();
        notification_snapshot_.reset();
    }

    GatewayQuery works;
    works.query_filter("organization_id", "eq", context->organization_id)
        .query_filter("team_id", "eq", context->team_id)
        .query_param("select", "id,updated_at")
        .query_order("updated_at.desc");
    auto newest = gateway_select_one(*context->tables, context->access_token, "works", works);
    if (!newest) {
        log_line(fmt::format("[CHANGES] 读工作失败：{}",
                             map_gateway_error(std::move(newest.error())).message));
    } else {
        // The newest work stands for the whole list: team "t1" with work "w9" updated at "T2"
        // gives "t1|w9|T2", and a team without works gives "t1|". A failed read keeps the old
        // fingerprint for the next comparison.
        std::string fingerprint = context->team_id + "|";
        if (*newest)
            fingerprint +=
                changes_text_of(**newest, "id") + "|" + changes_text_of(**newest, "updated_at");
        if (works_fingerprint_ && *works_fingerprint_ != fingerprint) works_changed_ = true;
        works_fingerprint_ = std::move(fingerprint);
    }

    auto recent = fetch_recent_notifications(*context, 5);
    if (!recent) {
        log_line(fmt::format("[CHANGES] 读通知失败：{}", recent.error().message));
        return;
    }
    std::vector<std::string> snapshot;
    for (const auto& row : *recent) snapshot.push_back(snapshot_entry(row));
    if (!notification_snapshot_ || *notification_snapshot_ != snapshot) {
        if (auto count = refresh_unread_notification_count(*context); !count)
            log_line(fmt::format("[CHANGES] 读未读数失败：{}", count.error().message));
    }
    if (notification_snapshot_) {
        if (*notification_snapshot_ != snapshot) notifications_changed_ = true;
        std::vector<std::string> old_ids;
        // Only the part before the bar is compared here: when "n1|" becomes "n1|T3" the snapshot
        // differs, but "n1" is not a new row.
        for (const std::string& entry : *notification_snapshot_)
            old_ids.push_back(entry.substr(0, entry.find('|')));
        for (const auto& row : *recent) {
            const auto id = row.find("id");
            if (id == row.end() || !id->is_string()) continue;
            if (!old_ids.empty() &&
                std::find(old_ids.begin(), old_ids.end(), id->get<std::string>()) != old_ids.end())
                continue;
            if (is_unread_reminder(row)) pending_reminder_rows_.push_back(row);
        }
    }
    // Stored last, because the steps above still compare with the previous snapshot.
    notification_snapshot_ = std::move(snapshot);
}

bool ChangesWatcher::notified(const std::string& id) const {
    return std::find(notified_ids_.begin(), notified_ids_.end(), id) != notified_ids_.end();
}

void ChangesWatcher::apply_if_due(ChangesTime now) {
    if (apply_at_ && now >= *apply_at_) apply();
}

void ChangesWatcher::apply() {
    // Everything pending is taken out up front, so each change is handled by one apply; ids whose
    // fetch fails below are not queued again.
    const bool works = std::exchange(works_changed_, false);
    const bool notifications = std::exchange(notifications_changed_, false);
    const bool inbox = std::exchange(inbox_changed_, false);
    std::vector<std::string> ids = std::exchange(pending_reminder_ids_, {});
    std::vector<nlohmann::json> rows = std::exchange(pending_reminder_rows_, {});
    apply_at_.reset();

    if ((works || notifications || inbox) && state_.shell != nullptr) {
        const nlohmann::json changed = {{"works", works}, {"notifications", notifications}, {"inbox", inbox}};
        if (auto sent = state_.shell->emit_event("corvane:changed", changed); !sent)
            log_line(fmt::format("[CHANGES] 通知页面失败：{}", sent.error().full_text()));
    }

    std::erase_if(ids, [this](const std::string& id) { return notified(id); });
    if (!ids.empty()) {
        auto context = gateway_request_context(state_);
        if (!context) {
            log_line(fmt::format("[CHANGES] 读通知失败：{}", context.error().message));
        } else if (auto fetched = fetch_notifications_by_ids(*context, ids,
                                                             "id,kind,title,body,link,read_at");
                   !fetched) {
            log_line(fmt::format("[CHANGES] 读通知失败：{}", fetched.error().message));
        } else {
            std::move(fetched->begin(), fetched->end(), std::back_inserter(rows));
        }
    }

    for (const auto& row : rows) {
        // Fetched rows are tested again because a reminder may have been read since its event
        // arrived.
        if (!is_unread_reminder(row)) continue;
        const auto id = row.find("id");
        if (id == row.end() || !id->is_string() || notified(id->get<std::string>())) continue;
        // Recorded before the focus check and the popup, so a reminder that comes while the window
        // is focused is not shown later, and one present in both the polled and the fetched rows
        // is shown once.
        notified_ids_.push_back(id->get<std::string>());
        if (notified_ids_.size() > kNotifiedIds) notified_ids_.pop_front();
        if (main_window_focused()) continue;
        const auto shown = reminder_notification(row);
        if (!shown || state_.shell == nullptr) continue;
        if (auto done = state_.shell->show_notification(*shown); !done)
            log_line(fmt::format("[CHANGES] 弹系统通知失败：{}", done.error().full_text()));
    }
}

void run_changes_watcher(const AppState& state, std::shared_ptr<ChangesChannel> channel) {
    ChangesWatcher watcher(state, ChangesClock::now());
    while (true) {
        bool ended = false;
        auto message = channel->receive(watcher.wake_at(), ended);
        if (ended) break;
        if (message)
            watcher.handle(*message, ChangesClock::now());
        else
            watcher.timed_out(ChangesClock::now());
    }
    // From here `send` returns false, which is how the subscription thread learns that the watcher
    // has left.
    channel->close_receiver();
}

}  // namespace corvane
