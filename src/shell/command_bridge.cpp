/*
 * Turns each script message from the page into a command call and carries the answer back to the
 * promise waiting on it. `on_command` checks the sender and the message's shape, then takes its
 * own references to the reply and the script context, because the answer can come after the signal
 * handler has returned. Refusals made before that point answer on the borrowed reply; later paths
 * end in `settle`, which gives both references up.
 */
#include "command_bridge.h"

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/commands.h"
#include "main_thread.h"
#include "app/page_files.h"
#include "program/shell_port.h"
#include "test_hooks.h"

namespace corvane {

namespace {

struct Bridge {
    WebKitWebView* view;
    Shell* shell;
};

// The slash added to the origin ends the host part: with origin "app:x", "app:x/page" passes while
// "app:xy/page" does not. A view without an address yet counts as foreign, and the null test must
// stay ahead of the `string_view`.
bool from_own_page(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    const std::string prefix = std::string(kPageOrigin) + "/";
    return uri != nullptr && std::string_view(uri).starts_with(prefix);
}

// Main thread: settles the page's promise and drops the reply and its context.
void settle(WebKitScriptMessageReply* reply, JSCContext* context, const CommandAnswer& answer) {
    if (answer) {
        // Invalid UTF-8 in an answer becomes replacement characters; with the default handler
        // `dump` would throw here, and the promise would stay pending.
        const std::string text = answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        JSCValue* value = jsc_value_new_from_json(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
}

gboolean on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* bridge = static_cast<Bridge*>(data);
    if (!from_own_page(bridge->view)) {
        webkit_script_message_reply_return_error_message(reply, "这个页面不能调用命令");
        return TRUE;
    }
    char* text = jsc_value_to_json(message, 0);
    // Parsing with exceptions off turns bad or missing text into a discarded value, which fails
    // the `is_object` test below, so no exception crosses the C signal code.
    nlohmann::json call = nlohmann::json::parse(text != nullptr ? text : "", nullptr, false);
    g_free(text);
    if (!call.is_object() || !call.contains("name") || !call["name"].is_string()) {
        webkit_script_message_reply_return_error_message(reply, "命令格式不对");
        return TRUE;
    }
    const std::string name = call["name"].get<std::string>();
    // {"name":"a"} runs with an empty object as its arguments, while an explicit "args" of null is
    // passed on as null.
    const nlohmann::json args = call.contains("args") ? call["args"] : nlohmann::json::object();

    // One reference each for the reply and the context, matched by the two unrefs in `settle`. The
    // callback must therefore run at most once, and not at all when `invoke_command` returns
    // false, since the line after the call settles that case itself.
    webkit_script_message_reply_ref(reply);
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    const bool known = invoke_command(*bridge->shell, name, args, [reply, context](CommandAnswer answer) {
        run_on_main_thread([reply, context, answer = std::move(answer)]() { settle(reply, context, answer); });
    });
    if (!known) settle(reply, context, tl::unexpected(unknown_command_text(name)));
    return TRUE;
}

gboolean on_test_report(WebKitUserContentManager*, JSCValue* message,
                        WebKitScriptMessageReply* reply, gpointer) {
    char* text = jsc_value_to_json(message, 0);
    nlohmann::json report = nlohmann::json::parse(text != nullptr ? text : "null", nullptr, false);
    g_free(text);
    test_report({{"kind", "page-report"}, {"report", report}});
    JSCValue* nothing = jsc_value_new_null(jsc_value_get_context(message));
    // The report carries no answer, but the page's promise resolves only once some value is
    // returned.
    webkit_script_message_reply_return_value(reply, nothing);
    g_object_unref(nothing);
    return TRUE;
}

}  // namespace

void install_command_bridge(WebKitUserContentManager* manager, WebKitWebView* view, Shell& shell) {
    auto* bridge = new Bridge{view, &shell};  // lives as long as the view: the rest of the run
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "corvane", nullptr);
    // The detail after "::" must equal the registered handler name, so renaming one means renaming
    // both.
    g_signal_connect(manager, "script-message-with-reply-received::corvane", G_CALLBACK(&on_command),
                     bridge);
    if (test_hooks_enabled()) {
        webkit_user_content_manager_register_script_message_handler_with_reply(manager, "corvaneTest",
                                                                               nullptr);
        g_signal_connect(manager, "script-message-with-reply-received::corvaneTest",
                         G_CALLBACK(&on_test_report), nullptr);
    }
}

}  // namespace corvane
