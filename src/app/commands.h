// The commands the page invokes by name through the shell's command bridge: one table of 20 names
// with their argument keys and types, whether each runs on the main thread or on the worker pool,
// and the service that serves it. The desktop shell's message handler and the test harness's
// "/__shell/invoke" both call `invoke_command`; nothing here depends on a GUI toolkit.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace corvane {

class Shell;

// A command's answer: its JSON result, or the error text the page receives as a plain string.
using CommandAnswer = tl::expected<nlohmann::ordered_json, std::string>;
using CommandResponder = std::function<void(CommandAnswer)>;

// Runs command `name` with the page's argument object `args` (anything but an object counts as an
// empty one). Names are compared whole, byte for byte. False, with nothing run or answered, when
// `name` is not a command: the caller rejects the call with `unknown_command_text`. Otherwise
// `respond` is called exactly once: before this returns for main-thread commands and for argument
// errors ("命令 {} 缺少参数 {}", "命令 {} 的参数 {} 不对：{}"), later and on a worker thread for the
// asynchronous ones. Call on the shell's main thread (the harness: on any one thread at a time).
bool invoke_command(Shell& shell, std::string_view name, const nlohmann::json& args,
                    CommandResponder respond);

// "没有这个命令：{}".
std::string unknown_command_text(std::string_view name);

}  // namespace corvane
