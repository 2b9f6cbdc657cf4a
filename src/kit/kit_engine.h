// The back end's one way into the works kit: `kit_call_js` runs one exported function of the kit
// in a script world (a SpiderMonkey global with its own built-ins, in a compartment and zone of
// its own) made for that call alone, drives its promise to the end, and drops that world again;
// nothing of the script world outlives a call. What outlives it is the engine around it: the
// engine's heap and its own built-in library, and each kit text compiled once (by the first call
// of the process that needs it) and instantiated anew in each call's world. The script runs on
// one of the engine's threads, each of which keeps one engine between calls: after a call has
// answered, its thread drops that call's queued jobs, collects its world and makes the next
// call's global with the kit's objects in it, none of the kit's code run yet; the kit's top level
// runs in each call. An engine whose call ended any other way than with the export's promise
// settled is destroyed and built anew. Each call is bounded: 256 MiB of script heap, 1 MiB of
// native stack, and a wall-clock limit (600 seconds from the call's start, host calls included).
// A kit that throws, loops, dead-locks or runs out of memory fails only its own call, with one
// error text.
//
// Calls block the calling thread, which must be a thread of the blocking pool: never the window
// thread, and never inside another kit call on the same thread (a host operation never calls the
// kit). The host runs on the calling thread. Calls on different threads run side by side without
// a lock, each on an engine thread of its own (there are as many as calls ever ran at once).
// No other file includes the engine's headers.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "base/error.h"
#include "program/assets.h"

namespace corvane {

// An export's result as JSON, or the error text the call ended with.
using KitResult = tl::expected<nlohmann::json, std::string>;

// Starts the engine for the process. Once, on the main thread at start-up (the program) or in a
// test or benchmark main, before any call; the thread that calls it counts as the window thread
// from then on. A second call does nothing.
Result<void> init_kit_engine();

// Ends the engine for the process, once, before the process exits:
// until then the engine's helper threads hold its static locks, whose destruction at exit
// crashes. Calls from then on fail with "程序正在退出，后台任务没有跑完"; calls under way are
// stopped at the script's next interrupt check (with that text) and waited for up to `wait`;
// then the engine threads destroy their engines and end. False when some call was still running then: the engine stays up, and the caller should end
// the process without running static destructors. The engine cannot be started again.
bool shutdown_kit_engine(std::chrono::steady_clock::duration wait = std::chrono::seconds(10));

// True once `shutdown_kit_engine` has begun: a call that failed then was stopped by the exit.
bool kit_engine_ending();

// The wall-clock limit and the clock it is measured with. Production uses the defaults; tests
// shorten the limit or move the clock, so that no test waits out ten minutes.
struct KitCallLimits {
    std::chrono::steady_clock::duration time_limit = std::chrono::seconds(600);
    // Empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> clock;
};

// The answer to the script's `__host(op, payload)`: one JSON text for each call. The host runs on
// the thread that called `kit_call_js` (the script waits meanwhile), blocks it as long as it
// needs, and never calls the kit again; what it may do is the caller's (api/works/kit_host.h is
// the program's host).
using KitHostHandler = std::function<std::string(std::string_view op, std::string_view payload)>;

// Runs `kit[name](...args)` of `script` (a classic script defining the global `kit`, evaluated in
// strict mode) with `__host` answering through `host`.
// Each argument reaches the script as the engine's parse of its compact JSON (numbers as
// doubles). The export must return a promise; the call returns once it has settled. Jobs still
// queued then are dropped unrun. The result is the engine's JSON.stringify of the value (null
// when it has no JSON form) read back as JSON.
// Error texts: the engine's own for a failed set-up, a "kit" that is no object, an argument that
// does not parse, out-of-memory and too much recursion; "加载后台任务代码失败：" and the exception's
// text (message, then its stack) for a throw while loading; "后台任务代码里没有 <name>：…" for a
// missing export; the exception's text for a throw or a rejection; fixed texts of our own for a
// promise left pending with no job to run, a time limit passed, a result that is no promise, and
// a call on the window thread. Without `init_kit_engine` first, and for a nested call, it throws
// `Panic`.
// With stage timing on, the call is one span named `name` with the stages "建运行时", "加载脚本",
// "执行（其中等宿主 <ms> ms）" (the time spent inside host operations) and "结果转 JSON".
KitResult kit_call_js(const KitHostHandler& host, std::string_view name,
                      const std::vector<nlohmann::json>& args, std::string_view script = kit_script(),
                      const KitCallLimits& limits = {});

}  // namespace corvane
