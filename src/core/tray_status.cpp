#include "core/tray_status.h"

#include <atomic>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "program/app_paths.h"
#include "base/logging.h"
#include "program/shell_port.h"

namespace corvane {

namespace {

// The shell remembered by `setup_tray`, so that any thread can refresh the hover text.
std::atomic<Shell*> g_tray_shell{nullptr};

std::mutex g_lang_lock;
std::string g_tray_lang;  // guarded by g_lang_lock; empty until the page reports one

// The count to show and the count the shell last took. One lock for both, held across the
// shell's update, so that concurrent refreshes leave the newest count shown.
std::mutex g_count_lock;
std::optional<std::uint64_t> g_unread_count;  // guarded by g_count_lock
std::optional<std::uint64_t> g_shown_count;   // guarded by g_count_lock

std::string current_lang() {
    std::lock_guard lock(g_lang_lock);
    return g_tray_lang;
}

}  // namespace

std::string tray_tooltip_text(std::string_view lang, std::uint64_t count) {
    if (count == 0) return kProductName;
    if (lang == "en") return fmt::format("{} · {} unread", kProductName, count);
    return fmt::format("{} · {} 条未读", kProductName, count);
}

Result<void> setup_tray(Shell& shell) {
    Shell* expected = nullptr;
    g_tray_shell.compare_exchange_strong(expected, &shell);
    std::vector<TrayMenuEntry> items;
    for (const auto& item : kTrayItems) items.push_back({item.id, item.zh});
    {
        // The hover text made with the tray is the text of no unread notifications. Made under
        // the count's lock, so that a count another thread sets meanwhile is shown after it.
        std::lock_guard lock(g_count_lock);
        if (auto created = shell.create_tray(items, kProductName); !created) return created;
        if (!g_shown_count) g_shown_count = 0;
    }
    refresh_tray();
    return {};
}

void apply_tray_language(Shell& shell, std::string_view lang) {
    if (!shell.has_tray()) return;
    const bool english = lang == "en";
    for (const auto& item : kTrayItems) {
        if (auto set = shell.set_tray_item_label(item.id, english ? item.en : item.zh); !set)
            log_line(fmt::format("[TRAY] 改菜单文案失败：{}", set.error().full_text()));
    }
    {
        std::lock_guard lock(g_lang_lock);
        g_tray_lang = std::string(lang);
    }
    std::lock_guard lock(g_count_lock);
    const std::string text =
        g_unread_count ? tray_tooltip_text(lang, *g_unread_count) : std::string(kProductName);
    (void)shell.set_tray_tooltip(text);
}

void refresh_tray() {
    std::lock_guard lock(g_count_lock);
    if (!g_unread_count || g_unread_count == g_shown_count) return;
    Shell* shell = g_tray_shell.load();
    if (shell == nullptr || !shell->has_tray()) return;
    const std::uint64_t count = *g_unread_count;
    if (auto set = shell->set_tray_tooltip(tray_tooltip_text(current_lang(), count)); !set) {
        log_line(fmt::format("[TRAY] 改悬停提示失败：{}", set.error().full_text()));
        return;
    }
    g_shown_count = count;
}

void set_tray_unread_count(std::uint64_t count) {
    {
        std::lock_guard lock(g_count_lock);
        g_unread_count = count;
    }
    refresh_tray();
}

namespace tray_testing {
void reset() {
    g_tray_shell.store(nullptr);
    {
        std::lock_guard lock(g_lang_lock);
        g_tray_lang.clear();
    }
    std::lock_guard lock(g_count_lock);
    g_unread_count.reset();
    g_shown_count.reset();
}
}  // namespace tray_testing

}  // namespace corvane
