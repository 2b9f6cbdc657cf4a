/*
 * Answers the page's commands by name. invoke_command finds the handler in kCommands and gives it
 * an Args reader over the call's JSON; the handler reads its arguments, stops at the first
 * argument error, and then answers through the responder. Work that needs the application state
 * goes through run_async to the worker pool, downloads answer from their own callbacks, and the
 * remaining handlers answer before they return. Failures travel as text and a success without a
 * value as JSON null, so a handler has to call its responder once on whichever path it takes.
 */
#include "app/commands.h"

#include <fmt/format.h>

#include <optional>

#include "program/app_paths.h"
#include "core/app_state.h"
#include "app/autostart.h"
#include "app/background_services.h"
#include "app/deep_links.h"
#include "app/downloads.h"
#include "app/external_links.h"
#include "base/json_record.h"
#include "app/page_cache.h"
#include "app/page_cache_entry.h"
#include "runtime/panic_report.h"
#include "program/shell_port.h"
#include "app/tray.h"

namespace corvane {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr const char* kStarting = "正在启动，请稍候";

// Reads the arguments of one call; the first problem is kept as the call's error text.
class Args {
public:
    // Keeps a view of the name and a reference to the JSON, not copies, so a reader is valid only
    // during the call. Handlers copy the values they need into their lambdas and never capture the
    // reader.
    Args(std::string_view command, const Json& args) : command_(command), args_(args) {}

    // A missing or wrong argument gives an empty string here, and false in boolean, with the
    // problem recorded. The value alone cannot show a failure, so handlers check error() before
    // using it.
    std::string text(const char* key) { return read(key, read_string).value_or(std::string()); }
    bool boolean(const char* key) { return read(key, read_bool).value_or(false); }

    // Absent and null both mean "not given" and record nothing; a value of another type is still
    // an error.
    std::optional<std::string> optional_text(const char* key) {
        const Json* value = find(key);
        if (value == nullptr || value->is_null()) return std::nullopt;
        return read(key, read_string);
    }

    // Null counts as a wrong type here, unlike in optional_object. The comma expression records
    // the problem first and then returns an empty object as a placeholder.
    Json object(const char* key) {
        const Json* value = find(key);
        if (value == nullptr) return missing(key), Json::object();
        if (!value->is_object()) return wrong(key, invalid_type(*value, "a map")), Json::object();
        return *value;
    }

    std::optional<Json> optional_object(const char* key) {
        const Json* value = find(key);
        if (value == nullptr || value->is_null()) return std::nullopt;
        if (!value->is_object()) return wrong(key, invalid_type(*value, "a map")), std::nullopt;
        return *value;
    }

    // The first argument error, when there was one.
    const std::optional<std::string>& error() const { return error_; }

private:
    // Arguments that are not a JSON object make every key look missing. The pointer leads into the
    // caller's JSON and is not owned.
    const Json* find(const char* key) const {
        if (!args_.is_object()) return nullptr;
        const auto it = args_.find(key);
        return it == args_.end() ? nullptr : &*it;
    }

    template <class T>
    std::optional<T> read(const char* key, Result<T> (*reader)(JsonIn)) {
        const Json* value = find(key);
        if (value == nullptr) return missing(key), std::nullopt;
        auto read = reader(JsonIn{*value});
        if (!read) return wrong(key, read.error()), std::nullopt;
        return std::move(*read);
    }

    // The order of the reads in a handler decides which problem is reported: with both "level" and
    // "message" absent, ui_report names "level".
    void missing(const char* key) {
        if (!error_) error_ = fmt::format("命令 {} 缺少参数 {}", command_, key);
    }
    void wrong(const char* key, const Error& why) {
        if (!error_)
            error_ = fmt::format("命令 {} 的参数 {} 不对：{}", command_, key, why.full_text());
    }

    std::string_view command_;
    const Json& args_;
    std::optional<std::string> error_;
};

CommandAnswer answer_of(Result<void> result) {
    if (!result) return tl::unexpected(result.error().full_text());
    return OrderedJson(nullptr);
}

// Result<void> prefers the plain overload above, which answers null; this one needs a T that
// converts to JSON.
template <class T>
CommandAnswer answer_of(Result<T> result) {
    if (!result) return tl::unexpected(result.error().full_text());
    return OrderedJson(*result);
}

// Runs `body` on the state's worker pool and answers from there; an escaping exception answers
// "处理命令时出错：{}". Before start-up registered the state there is no pool: the answer is the
// starting text.
void run_async(Shell& shell, CommandResponder respond,
               std::function<CommandAnswer(const AppState&)> body) {
    const std::optional<AppState> state = shell.registered_state();
    if (!state) return respond(tl::unexpected(std::string(kStarting)));
    // The task owns copies of the state, responder and body, as it outlives this call. The lambda
    // is mutable because it moves out of them. The reference passed to the body is valid only
    // until the body returns, so a body must not keep it.
    state->blocking_pool->submit(
        [state = *state, respond = std::move(respond), body = std::move(body)]() mutable {
            // Starts empty because the body fills it inside run_catching; an exception puts an
            // error there instead, so it holds a value by the time it is dereferenced.
            std::optional<CommandAnswer> answer;
            if (auto panic = run_catching([&] { answer = body(state); }))
                answer = tl::unexpected(fmt::format("处理命令时出错：{}", panic->message));
            // The task's copy of the state goes before the answer does: whoever waits for the
            // answer may then drop the last copy (and with it the pool) from its own thread.
            { AppState done = std::move(state); }
            respond(std::move(*answer));
        });
}

// Each command: read the arguments (an argument error answers at once and runs nothing), then run.
using Handler = void (*)(Shell&, Args&, CommandResponder&);

struct Command {
    std::string_view name;
    Handler run;
};

// The cache result has three outcomes: an error becomes its text, a miss becomes null, and a hit
// becomes the entry as JSON.
void page_cache_get_command(Shell& shell, Args& args, CommandResponder& respond) {
    const std::string path = args.text("path");
    if (args.error()) return respond(tl::unexpected(*args.error()));
    run_async(shell, std::move(respond), [path](const AppState& state) -> CommandAnswer {
        auto entry = page_cache_get(&state, path);
        if (!entry) return tl::unexpected(entry.error().full_text());
        return *entry ? OrderedJson(entry_json(**entry)) : OrderedJson(nullptr);
    });
}

void page_cache_put_command(Shell& shell, Args& args, CommandResponder& respond) {
    const Json entry_json_value = args.object("entry");
    if (args.error()) return respond(tl::unexpected(*args.error()));
    // Args checks only that "entry" is an object; its fields are checked here, still before
    // anything reaches the pool. The error text is built by hand in the same form as Args::wrong.
    auto entry = read_json<Entry>(entry_json_value);
    if (!entry)
        return respond(tl::unexpected(
            fmt::format("命令 page_cache_put 的参数 entry 不对：{}", entry.error().full_text())));
    run_async(shell, std::move(respond), [entry = std::move(*entry)](const AppState& state) {
        return answer_of(page_cache_put(&state, entry));
    });
}

void page_cache_remove_command(Shell& shell, Args& args, CommandResponder& respond) {
    const std::string path = args.text("path");
    if (args.error()) return respond(tl::unexpected(*args.error()));
    run_async(shell, std::move(respond),
              [path](const AppState& state) { return answer_of(page_cache_remove(&state, path)); });
}

// Answers directly and passes a null state before registration, where run_async would answer the
// starting text. The corvane:: prefix is needed: the bare name would find this handler, which
// hides the function of the enclosing namespace.
void page_cache_owner_command(Shell& shell, Args&, CommandResponder& respond) {
    const std::optional<AppState> state = shell.registered_state();
    auto owner = corvane::page_cache_owner_command(state ? &*state : nullptr);
    if (!owner) return respond(tl::unexpected(owner.error().full_text()));
    respond(*owner ? OrderedJson(**owner) : OrderedJson(nullptr));
}

void logs_export_command(Shell& shell, Args&, CommandResponder& respond) {
    run_async(shell, std::move(respond),
              [](const AppState& state) { return answer_of(logs_export(state)); });
}

void logs_upload_command(Shell& shell, Args& args, CommandResponder& respond) {
    // The About page says which language it reads; without one the texts stay Chinese.
    const std::string lang = args.optional_text("lang").value_or("zh");
    // A "lang" of the wrong type also falls back to "zh" above, so this check is what turns it
    // into an error.
    if (args.error()) return respond(tl::unexpected(*args.error()));
    run_async(shell, std::move(respond),
              [lang](const AppState& state) { return answer_of(logs_upload(state, lang)); });
}

void ui_report_command(Shell&, Args& args, CommandResponder& respond) {
    const std::string level = args.text("level");
    const std::string source = args.text("source");
    const std::string message = args.text("message");
    const auto stack = args.optional_text("stack");
    const auto route = args.optional_text("route");
    if (args.error()) return respond(tl::unexpected(*args.error()));
    ui_report(level, source, message, stack, route);
    respond(OrderedJson(nullptr));
}

// The responder moves into the callback and is used when the download reports back. An argument
// error has to return first, while the responder is still here.
void download_api_file_command(Shell& shell, Args& args, CommandResponder& respond) {
    const std::string path = args.text("path");
    if (args.error()) return respond(tl::unexpected(*args.error()));
    download_api_file(shell, path,
                      [respond = std::move(respond)](Result<std::filesystem::path> saved) {
                          if (!saved) return respond(tl::unexpected(saved.error().full_text()));
                          respond(OrderedJson(saved->string()));
                      });
}

void open_api_file_command(Shell& shell, Args& args, CommandResponder& respond) {
    const std::string path = args.text("path");
    if (args.error()) return respond(tl::unexpected(*args.error()));
    auto folders = resolve_app_paths();
    if (!folders) return respond(tl::unexpected(folders.error().full_text()));
    open_api_file(shell, path, folders->opened_folder,
                  [respond = std::move(respond)](Result<OpenedApiFile> opened) {
                      if (!opened) return respond(tl::unexpected(opened.error().full_text()));
                      // A file that could not be opened can still be a successful answer, with
                      // "opened" false and the cause in "reason"; an empty reason is sent as null.
                      OrderedJson answer = OrderedJson::object();
                      answer["opened"] = opened->opened;
                      answer["name"] = opened->name;
                      answer["reason"] = opened->reason.empty() ? OrderedJson(nullptr) : OrderedJson(opened->reason);
                      respond(std::move(answer));
                  });
}

void open_external_command(Shell& shell, Args& args, CommandResponder& respond) {
    const std::string url = args.text("url");
    if (args.error()) return respond(tl::unexpected(*args.error()));
    respond(answer_of(open_external(shell, url)));
}

void tray_set_lang_command(Shell& shell, Args& args, CommandResponder& respond) {
    const std::string lang = args.text("lang");
    if (args.error()) return respond(tl::unexpected(*args.error()));
    apply_tray_language(shell, lang);
    respond(OrderedJson(nullptr));
}

// Runs on the calling thread on purpose: the autostart functions belong to the main thread, so
// this must not move to run_async.
void autostart_set_command(Shell& shell, Args& args, CommandResponder& respond) {
    const bool enabled = args.boolean("enabled");
    if (args.error()) return respond(tl::unexpected(*args.error()));
    respond(answer_of(autostart_set(shell, enabled)));
}

void autostart_status_command(Shell& shell, Args&, CommandResponder& respond) {
    respond(answer_of(autostart_status(shell)));
}

void take_pending_link_command(Shell&, Args&, CommandResponder& respond) {
    const auto route = take_pending_link();
    respond(route ? OrderedJson(*route) : OrderedJson(nullptr));
}

void link_shell_gone_command(Shell&, Args&, CommandResponder& respond) {
    link_shell_gone();
    respond(OrderedJson(nullptr));
}

void analytics_track_command(Shell&, Args& args, CommandResponder& respond) {
    const std::string name = args.text("name");
    const auto properties = args.optional_object("properties");
    if (args.error()) return respond(tl::unexpected(*args.error()));
    analytics_track(name, properties);
    respond(OrderedJson(nullptr));
}

// The null answer says only that the update task was woken, not what it found; the page gets that
// through update_status.
void update_check_command(Shell&, Args&, CommandResponder& respond) {
    update_check();
    respond(OrderedJson(nullptr));
}

void update_status_command(Shell&, Args&, CommandResponder& respond) { respond(update_status()); }

void update_later_command(Shell&, Args&, CommandResponder& respond) {
    update_later();
    respond(OrderedJson(nullptr));
}

// The task holds the shell by reference, so the shell must outlive the tasks of the pool. The body
// ignores the state, but before registration there is no pool and the answer is the starting text.
void update_install_command(Shell& shell, Args&, CommandResponder& respond) {
    run_async(shell, std::move(respond),
              [&shell](const AppState&) { return answer_of(update_install(shell)); });
}

// Names are compared exactly and the first match wins, so a second row with the same name would
// never run.
constexpr Command kCommands[] = {
    {"page_cache_get", page_cache_get_command},
    {"page_cache_put", page_cache_put_command},
    {"page_cache_remove", page_cache_remove_command},
    {"page_cache_owner", page_cache_owner_command},
    {"logs_export", logs_export_command},
    {"logs_upload", logs_upload_command},
    {"ui_report", ui_report_command},
    {"download_api_file", download_api_file_command},
    {"open_api_file", open_api_file_command},
    {"open_external", open_external_command},
    {"tray_set_lang", tray_set_lang_command},
    {"autostart_set", autostart_set_command},
    {"autostart_status", autostart_status_command},
    {"take_pending_link", take_pending_link_command},
    {"link_shell_gone", link_shell_gone_command},
    {"analytics_track", analytics_track_command},
    {"update_check", update_check_command},
    {"update_status", update_status_command},
    {"update_later", update_later_command},
    {"update_install", update_install_command},
};

}  // namespace

// True means that a handler took the call, not that it succeeded or has answered yet. On false the
// responder was never called, and the caller still has to answer, for which unknown_command_text
// gives the text.
bool invoke_command(Shell& shell, std::string_view name, const nlohmann::json& args,
                    CommandResponder respond) {
    for (const Command& command : kCommands) {
        if (command.name != name) continue;
        // Uses the table's name, a literal that lives as long as the program, rather than the
        // caller's view.
        Args reader(command.name, args);
        command.run(shell, reader, respond);
        return true;
    }
    return false;
}

std::string unknown_command_text(std::string_view name) {
    return fmt::format("没有这个命令：{}", name);
}

}  // namespace corvane
