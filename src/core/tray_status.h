// What the tray icon says: a menu of three items (open the window, the to-do works, quit) and a
// hover text with the product name and the number of unread notifications. The labels follow
// the page's language, which the page reports with `tray_set_lang`. Whoever changes the unread
// number calls `set_tray_unread_count` from any thread. What its clicks do is app/tray.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane {

class Shell;

struct TrayItemLabels {
    const char* id;
    const char* zh;
    const char* en;
};

// In menu order.
inline constexpr TrayItemLabels kTrayItems[] = {
    {"open", "打开Corvane", "Open Corvane"},
    {"works", "待办工作", "To-do works"},
    {"quit", "退出", "Quit"},
};

// "Corvane" for 0; else "Corvane · {n} unread" for exactly "en" and "Corvane · {n} 条未读" for any
// other language.
std::string tray_tooltip_text(std::string_view lang, std::uint64_t count);

// Start-up (main thread): remembers `shell` for later refreshes (the first call only), creates
// the menu with the Chinese labels and the hover text "Corvane", then refreshes. Fails with the
// shell's error when the tray cannot be created.
Result<void> setup_tray(Shell& shell);

// `tray_set_lang` (main thread): relabels the items (English for exactly "en", Chinese
// otherwise; each failure logged "[TRAY] 改菜单文案失败：{}"), remembers the language and
// re-renders the hover text. Nothing at all before `setup_tray`.
void apply_tray_language(Shell& shell, std::string_view lang);

// Any thread: renders the stored unread count into the hover text unless it is unset or already
// shown. The count counts as shown only once the shell took it, so a failed update
// ("[TRAY] 改悬停提示失败：{}") is tried again by the next refresh.
void refresh_tray();

// Any thread: stores the count, then `refresh_tray`.
void set_tray_unread_count(std::uint64_t count);

namespace tray_testing {
// Forgets the remembered shell, the language and both counts (tests only, no other thread using
// the tray).
void reset();
}  // namespace tray_testing

}  // namespace corvane
