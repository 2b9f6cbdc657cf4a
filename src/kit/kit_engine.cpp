// The works kit's calls in SpiderMonkey. The only file that includes the engine's headers.
#include "kit/kit_engine.h"

#include <fmt/format.h>
#include <js/BuildId.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Context.h>
#include <js/Conversions.h>
#include <js/GCAPI.h>
#include <js/GCVector.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/JSON.h>
#include <js/Promise.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/experimental/JSStencil.h>
#include <jsapi.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/timing.h"
#include "runtime/named_thread.h"
#include "runtime/timer.h"

namespace corvane {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::uint32_t kHeapLimitBytes = 256u * 1024 * 1024;
constexpr std::size_t kNativeStackBytes = 1024 * 1024;

std::atomic<bool> engine_started{false};
std::mutex engine_lock;  // guards starting and ending the engine
std::thread::id window_thread;

// Calls never nest on one thread: a host operation that called the kit again would run a second
// engine on a stack the first one is measuring.
thread_local bool inside_call = false;

// The deadline: a timer asks the engine to consult `kit_time_limit_check` once the limit is due
// (the engine asks it only on request). The timer holds this, not the call, so that a timer that
// fires while the call is ending finds the context gone instead of a destroyed one.
struct DeadlineWatch {
    std::mutex lock;
    JSContext* cx = nullptr;  // guarded by lock; cleared before the context is destroyed
    std::atomic<bool> fired{false};
    std::atomic<bool> stop{false};  // the engine is ending: the script stops at its next check
};

// The calls under way, so that ending the engine can stop them and wait for them: the engine's
// own locks must be free when it ends, and its helper threads gone before the process's static
// objects are destroyed.
struct LiveCalls {
    std::mutex lock;
    std::condition_variable ended;
    std::vector<std::shared_ptr<DeadlineWatch>> watches;  // guarded by lock
    bool closed = false;                                  // guarded by lock
};

LiveCalls& live_calls() {
    static LiveCalls* calls = new LiveCalls;  // never destroyed: calls may end during exit
    return *calls;
}

constexpr const char* kEngineEnded = "程序正在退出，后台任务没有跑完";

Timer& deadline_timer() {
    static Timer timer("kit-deadline");
    return timer;
}

// What every new engine would otherwise parse anew: the engine's own self-hosted library (about
// ten milliseconds) and the kit (about fifteen). Both are kept for the process only in their
// compiled, serialised form, which holds no script object and no value; each engine thread
// decodes the kit once and keeps the stencil, and every call still runs the kit's top level in a
// world of its own from the start. The bytes never leave the process, so the build
// identity the engine stamps on them need only be fixed for the run.
bool kit_build_id(JS::BuildIdCharVector* id) {
    constexpr std::string_view kId = "corvane-kit";
    return id->append(kId.data(), kId.size());
}

// Written once, by the first engine of the process, and only read afterwards: the engine keeps a
// view of it until it shuts down.
struct SelfHostedCode {
    std::mutex lock;
    std::vector<std::uint8_t> bytes;
    std::atomic<bool> ready{false};
};

SelfHostedCode& self_hosted_code() {
    static SelfHostedCode code;
    return code;
}

bool keep_self_hosted_code(JSContext*, JS::SelfHostedCache compiled) {
    SelfHostedCode& code = self_hosted_code();
    std::lock_guard hold(code.lock);
    if (!code.ready) {
        code.bytes.assign(compiled.begin(), compiled.end());
        code.ready.store(true, std::memory_order_release);
    }
    return true;
}

bool init_self_hosted_code(JSContext* cx) {
    SelfHostedCode& code = self_hosted_code();
    if (code.ready.load(std::memory_order_acquire))
        return JS::InitSelfHostedCode(cx, JS::SelfHostedCache(code.bytes.data(), code.bytes.size()));
    return JS::InitSelfHostedCode(cx, nullptr, keep_self_hosted_code);
}

// The compiled kits, by their full text (the program has one; tests bring a few small ones). A
// new text past the bound starts the set afresh; a call that holds a compiled form keeps it alive
// until it has decoded it.
class CompiledKits {
public:
    std::shared_ptr<const JS::TranscodeBuffer> find(std::string_view script) {
        std::lock_guard hold(lock_);
        auto found = by_text_.find(script);
        return found == by_text_.end() ? nullptr : found->second;
    }

    void keep(std::string_view script, std::shared_ptr<const JS::TranscodeBuffer> compiled) {
        std::lock_guard hold(lock_);
        if (by_text_.size() >= kMaxKits) by_text_.clear();
        by_text_.emplace(std::string(script), std::move(compiled));
    }

private:
    static constexpr std::size_t kMaxKits = 32;
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<const JS::TranscodeBuffer>, std::less<>> by_text_;
};

CompiledKits& compiled_kits() {
    static CompiledKits kits;
    return kits;
}

// The kit last run by one engine, instantiated again from the same stencil in each later call
// of that engine that runs the same text (a stencil holds no script object and no value: each
// instantiation makes all of the kit's objects anew in the realm it is made in).
struct KeptKit {
    std::string text;
    RefPtr<JS::Stencil> stencil;
};

// The kit's stencil: the engine's kept one for the same text, else decoded from the process's
// compiled form, else compiled now and kept for the calls after. Null with the engine's exception
// pending when it does not compile.
RefPtr<JS::Stencil> kit_stencil(JSContext* cx, const JS::CompileOptions& compile,
                                std::string_view script, KeptKit& kept_kit) {
    if (kept_kit.stencil && kept_kit.text == script) return kept_kit.stencil;
    kept_kit = {};
    RefPtr<JS::Stencil> stencil;
    if (auto kept = compiled_kits().find(script)) {
        JS::Stencil* decoded = nullptr;
        if (JS::DecodeStencil(cx, JS::DecodeOptions(compile),
                              JS::TranscodeRange(kept->begin(), kept->length()),
                              &decoded) == JS::TranscodeResult::Ok)
            stencil = already_AddRefed<JS::Stencil>(decoded);
        else
            JS_ClearPendingException(cx);  // compiled below as if it had never been kept
    }
    if (!stencil) {
        JS::SourceText<mozilla::Utf8Unit> source;
        if (!source.init(cx, script.data(), script.size(), JS::SourceOwnership::Borrowed))
            return nullptr;
        stencil = JS::CompileGlobalScriptToStencil(cx, compile, source);
        if (!stencil) return nullptr;
        auto encoded = std::make_shared<JS::TranscodeBuffer>();
        if (JS::EncodeStencil(cx, stencil, *encoded) == JS::TranscodeResult::Ok)
            compiled_kits().keep(script, std::move(encoded));
        else
            JS_ClearPendingException(cx);  // this call runs it all the same; the next compiles again
    }
    kept_kit.text.assign(script);
    kept_kit.stencil = stencil;
    return stencil;
}

// The kit as a script of the current realm. Null with the engine's exception pending when it
// does not compile.
JSScript* instantiate_kit(JSContext* cx, const JS::CompileOptions& compile,
                          std::string_view script, KeptKit& kept_kit) {
    RefPtr<JS::Stencil> stencil = kit_stencil(cx, compile, script, kept_kit);
    if (!stencil) return nullptr;
    return JS::InstantiateGlobalStencil(cx, JS::InstantiateOptions(compile), stencil);
}

// One call, shared by the caller's thread and the engine thread that runs it. The script runs on
// the engine thread; each host operation is handed back to the caller's thread and run there, so
// that the host sees the caller's thread as before (its name, its page language) while the
// script waits.
struct CallState {
    const KitHostHandler* host = nullptr;
    std::function<SteadyClock::time_point()> clock;
    SteadyClock::time_point start;
    SteadyClock::duration limit{};
    std::shared_ptr<DeadlineWatch> watch = std::make_shared<DeadlineWatch>();
    Timer::Id deadline_id = 0;
    std::atomic<std::uint64_t> host_wait_us{0};
    bool timed_out = false;
    bool stopped = false;  // by the end of the engine
    // A panic inside a host operation: the script is stopped without a catchable exception, and
    // the panic goes on to the caller once the script has ended.
    std::exception_ptr host_panic;

    // What to run, and the span its stages go to.
    TimingSpan* span = nullptr;
    std::string_view name;
    const std::vector<nlohmann::json>* args = nullptr;
    std::string_view script;

    // Whose turn it is: the script's (on the engine thread), a host operation's (on the caller's
    // thread), or the call is over and `result` holds its answer. Guarded by `relay_lock`, as are
    // the fields below it.
    enum class Turn { script, host, done };
    std::mutex relay_lock;
    std::condition_variable relay_turn;
    Turn turn = Turn::script;
    std::string_view host_op;
    std::string_view host_payload;
    std::string host_reply;
    bool host_failed = false;
    KitResult result;

    // On the engine thread: the host's reply to `op`, or false once the host panicked.
    bool ask_host(std::string_view op, std::string_view payload, std::string& reply) {
        std::unique_lock hold(relay_lock);
        host_op = op;
        host_payload = payload;
        turn = Turn::host;
        relay_turn.notify_all();
        relay_turn.wait(hold, [&] { return turn != Turn::host; });
        reply = std::move(host_reply);
        return !host_failed;
    }

    // On the engine thread: the answer, after which the engine touches the call no more.
    void finish(KitResult answer) {
        std::lock_guard hold(relay_lock);
        result = std::move(answer);
        turn = Turn::done;
        relay_turn.notify_all();
    }

    // On the caller's thread: runs the host operations the script asks for until the call is
    // over.
    void serve_host() {
        std::unique_lock hold(relay_lock);
        for (;;) {
            relay_turn.wait(hold, [&] { return turn != Turn::script; });
            if (turn == Turn::done) return;
            const std::string_view op = host_op;
            const std::string_view payload = host_payload;
            hold.unlock();
            std::string reply;
            bool failed = false;
            // A panic goes on to the caller once the script has ended.
            try {
                const auto began = SteadyClock::now();
                reply = (*host)(op, payload);
                const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(
                    SteadyClock::now() - began);
                host_wait_us.fetch_add(std::uint64_t(waited.count()), std::memory_order_relaxed);
            } catch (...) {
                host_panic = std::current_exception();
                failed = true;
            }
            hold.lock();
            host_reply = std::move(reply);
            host_failed = failed;
            turn = Turn::script;
            relay_turn.notify_all();
        }
    }
};

void arm_deadline(CallState& call, SteadyClock::duration remaining) {
    auto delay = std::chrono::ceil<std::chrono::milliseconds>(remaining);
    if (delay < std::chrono::milliseconds(1)) delay = std::chrono::milliseconds(1);
    call.deadline_id = deadline_timer().run_after(delay, [watch = call.watch] {
        std::lock_guard hold(watch->lock);
        if (watch->cx == nullptr) return;
        watch->fired = true;
        JS_RequestInterruptCallback(watch->cx);
    });
}

// The engine's interrupt handler: false stops the script (uncatchable) once the time since the
// call began is past the limit.
bool kit_time_limit_check(JSContext* cx) {
    auto* call = static_cast<CallState*>(JS_GetContextPrivate(cx));
    if (call == nullptr) return true;
    if (call->watch->stop) {
        call->stopped = true;
        return false;
    }
    const auto elapsed = call->clock() - call->start;
    if (elapsed > call->limit) {
        call->timed_out = true;
        return false;
    }
    // The timer ran before the limit by the call's own clock: watch again for what is left.
    if (call->watch->fired.exchange(false)) arm_deadline(*call, call->limit - elapsed);
    return true;
}

// Promise jobs wait here until the call runs them, one at a time, while the export's promise is
// pending; whatever is left once it has settled is dropped with the engine.
class KitJobQueue : public JS::JobQueue {
public:
    explicit KitJobQueue(JSContext* cx) : jobs_(cx) {}

    JSObject* getIncumbentGlobal(JSContext* cx) override { return JS::CurrentGlobalOrNull(cx); }

    bool enqueuePromiseJob(JSContext* cx, JS::HandleObject, JS::HandleObject job,
                           JS::HandleObject, JS::HandleObject) override {
        if (!jobs_.append(job)) {
            JS_ReportOutOfMemory(cx);
            return false;
        }
        return true;
    }

    // Only the debugger drains the queue this way, and no debugger is attached.
    void runJobs(JSContext*) override {}

    bool empty() const override { return next_ >= jobs_.length(); }

    js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext* cx) override {
        JS_ReportOutOfMemory(cx);
        return nullptr;
    }

    // The oldest job, taken off the queue.
    JSObject* take() {
        JSObject* job = jobs_[next_];
        jobs_.get()[next_] = nullptr;
        ++next_;
        if (next_ == jobs_.length()) {
            jobs_.clear();
            next_ = 0;
        }
        return job;
    }

private:
    JS::PersistentRooted<JS::GCVector<JSObject*, 0, js::SystemAllocPolicy>> jobs_;
    std::size_t next_ = 0;
};

std::string utf8_of(JSContext* cx, JS::HandleString text) {
    JSLinearString* linear = JS_EnsureLinearString(cx, text);
    if (linear == nullptr) return {};
    // Lone surrogates become U+FFFD.
    std::string out(JS::GetDeflatedUTF8StringLength(linear), '\0');
    JS::DeflateStringToUTF8Buffer(linear, mozilla::Span<char>(out.data(), out.size()));
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

std::string utf8_of(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return out;
}

JSString* new_string(JSContext* cx, std::string_view utf8) {
    return JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(utf8.data(), utf8.size()));
}

// A thrown value as text: its string form ("TypeError: …" for errors), then its stack when it
// has one.
std::string value_text(JSContext* cx, JS::HandleValue value) {
    std::string text;
    JS::RootedString message(cx, JS::ToString(cx, value));
    if (message) {
        text = utf8_of(cx, message);
    } else {
        JS_ClearPendingException(cx);
        text = "（异常转不成文字）";
    }
    if (value.isObject()) {
        JS::RootedObject object(cx, &value.toObject());
        JS::RootedValue stack(cx);
        if (JS_GetProperty(cx, object, "stack", &stack) && stack.isString()) {
            JS::RootedString stack_text(cx, stack.toString());
            std::string frames = utf8_of(cx, stack_text);
            while (frames.ends_with('\n')) frames.pop_back();
            if (!frames.empty()) text += "\n" + frames;
        }
        JS_ClearPendingException(cx);
    }
    return text;
}

std::string interrupted_text(const CallState& call) {
    return fmt::format("后台任务超过 {} 秒还没跑完，已中断",
                       std::chrono::duration_cast<std::chrono::seconds>(call.limit).count());
}

// The text of the failure the engine just reported: the pending exception, or, for a stop that
// carries none, the time limit or a stop of the engine's own.
std::string failure_text(JSContext* cx, const CallState& call) {
    JS::RootedValue exception(cx);
    if (JS_IsExceptionPending(cx) && JS_GetPendingException(cx, &exception)) {
        JS_ClearPendingException(cx);
        return value_text(cx, exception);
    }
    JS_ClearPendingException(cx);
    if (call.timed_out) return interrupted_text(call);
    if (call.stopped) return kEngineEnded;
    return "脚本引擎停下了后台任务，没有给出原因";
}

// `__host(op, payload)`: both arguments must be strings (nothing is coerced); the reply text of
// the call's host, run on the caller's thread, with the time spent there added to the call's host
// wait.
bool kit_host_entry(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (!args.requireAtLeast(cx, "__host", 2)) return false;
    if (!args[0].isString() || !args[1].isString()) {
        JS_ReportErrorUTF8(cx, "__host 的两个参数都必须是字符串");
        return false;
    }
    auto* call = static_cast<CallState*>(JS_GetContextPrivate(cx));
    JS::RootedString op_text(cx, args[0].toString());
    JS::RootedString payload_text(cx, args[1].toString());
    const std::string op = utf8_of(cx, op_text);
    const std::string payload = utf8_of(cx, payload_text);
    if (JS_IsExceptionPending(cx)) return false;
    std::string reply;
    if (!call->ask_host(op, payload, reply)) return false;
    JSString* answer = new_string(cx, reply);
    if (answer == nullptr) return false;
    args.rval().setString(answer);
    return true;
}

bool collect_json(const char16_t* chars, std::uint32_t length, void* data) {
    static_cast<std::u16string*>(data)->append(chars, length);
    return true;
}

const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps,
                              nullptr, nullptr, nullptr};

// A global for one call, with `__host`, in a new compartment in a zone of its own: the call's
// built-ins and objects are shared with no other realm, and the whole zone is garbage once the
// call is over. False with the engine's exception pending when it cannot be made.
bool new_call_global(JSContext* cx, JS::MutableHandleObject global) {
    JS::RealmOptions options;
    options.creationOptions().setNewCompartmentAndZone();
    global.set(JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
    if (!global) return false;
    JSAutoRealm realm(cx, global);
    return JS_DefineFunction(cx, global, "__host", kit_host_entry, 2, 0) != nullptr;
}

JS::CompileOptions& kit_compile_options(JS::CompileOptions& compile) {
    compile.setForceStrictMode();
    return compile;
}

// The first steps of the engine's next call, taken while it waits for one: a call global and the
// kit's objects instantiated in it from the stencil of the text last run, with none of its code
// run yet. A call of that text starts from here, the very state its own first steps would have
// made; a call of another text drops it and makes its own.
struct ReadyRealm {
    std::unique_ptr<JS::PersistentRootedObject> global;
    std::unique_ptr<JS::PersistentRootedScript> kit_code;
};

// Steps inside the engine, in a global of the call's own: `__host`, the kit, the export, its
// promise, the result. `settled` tells whether the export's promise came to an end (fulfilled or
// rejected); only an engine whose call got that far is used again.
KitResult run_in_realm(JSContext* cx, KitJobQueue& queue, KeptKit& kept_kit, ReadyRealm& ready,
                       CallState& call, bool& settled) {
    TimingSpan& span = *call.span;
    const std::string_view name = call.name;
    const std::vector<nlohmann::json>& args = *call.args;
    JS::RootedObject global(cx);
    JS::RootedScript kit_code(cx);
    if (ready.global && kept_kit.stencil && kept_kit.text == call.script) {
        global = *ready.global;
        kit_code = *ready.kit_code;
    }
    ready = {};
    if (!global && !new_call_global(cx, &global)) return tl::unexpected(failure_text(cx, call));
    JSAutoRealm realm(cx, global);
    record_stage_timing(span, "建运行时");

    JS::CompileOptions compile(cx);
    kit_compile_options(compile);
    if (!kit_code) kit_code = instantiate_kit(cx, compile, call.script, kept_kit);
    JS::RootedValue loaded(cx);
    if (!kit_code || !JS_ExecuteScript(cx, kit_code, &loaded)) {
        if (call.host_panic) return {};
        // The limit counts from the call's start, so it may already stop the loading.
        if (call.timed_out || call.stopped) return tl::unexpected(failure_text(cx, call));
        return tl::unexpected("加载后台任务代码失败：" + failure_text(cx, call));
    }
    record_stage_timing(span, "加载脚本");

    JS::RootedValue kit_value(cx);
    if (!JS_GetProperty(cx, global, "kit", &kit_value))
        return tl::unexpected(failure_text(cx, call));
    JS::RootedObject kit(cx, JS::ToObject(cx, kit_value));
    if (!kit) return tl::unexpected(failure_text(cx, call));
    JS::RootedValue function(cx);
    const std::string export_name(name);
    if (!JS_GetProperty(cx, kit, export_name.c_str(), &function))
        return tl::unexpected(
            fmt::format("后台任务代码里没有 {}：{}", name, failure_text(cx, call)));
    if (!function.isObject() || !JS::IsCallable(&function.toObject()))
        return tl::unexpected(fmt::format("后台任务代码里没有 {}：TypeError: kit.{} is not a function",
                                          name, name));

    JS::RootedValueVector values(cx);
    for (const nlohmann::json& arg : args) {
        const std::string text = arg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        JS::RootedString json_text(cx, new_string(cx, text));
        JS::RootedValue value(cx);
        if (!json_text || !JS_ParseJSON(cx, json_text, &value) || !values.append(value))
            return tl::unexpected(failure_text(cx, call));
    }

    JS::RootedValue returned(cx);
    if (!JS::Call(cx, JS::UndefinedHandleValue, function, JS::HandleValueArray(values),
                  &returned)) {
        if (call.host_panic) return {};
        return tl::unexpected(failure_text(cx, call));
    }
    JS::RootedObject promise(cx, returned.isObject() ? &returned.toObject() : nullptr);
    if (!promise || !JS::IsPromiseObject(promise))
        return tl::unexpected(fmt::format("后台任务 {} 没有返回 promise", name));

    while (JS::GetPromiseState(promise) == JS::PromiseState::Pending) {
        if (queue.empty())
            return tl::unexpected(fmt::format(
                "后台任务卡住了：{} 的 promise 还没有结果，可是已经没有能跑的任务了", name));
        JS::RootedObject job(cx, queue.take());
        JS::RootedValue ignored(cx);
        if (!JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(),
                      &ignored)) {
            if (call.host_panic) return {};
            return tl::unexpected(failure_text(cx, call));
        }
    }
    settled = true;
    record_stage_timing(span, fmt::format("执行（其中等宿主 {} ms）",
                                          call.host_wait_us.load(std::memory_order_relaxed) / 1000));

    JS::RootedValue value(cx, JS::GetPromiseResult(promise));
    if (JS::GetPromiseState(promise) == JS::PromiseState::Rejected)
        return tl::unexpected(value_text(cx, value));

    std::u16string json_text;
    if (!JS_Stringify(cx, &value, nullptr, JS::NullHandleValue, collect_json, &json_text)) {
        if (call.host_panic) return {};
        return tl::unexpected(failure_text(cx, call));
    }
    nlohmann::json result;
    if (!json_text.empty()) {
        try {
            result = nlohmann::json::parse(utf8_of(json_text));
        } catch (const nlohmann::json::exception& error) {
            return tl::unexpected(std::string(error.what()));
        }
    }
    record_stage_timing(span, "结果转 JSON");
    return result;
}

// Before the first engine of the process: code that runs once or a few times, as a kit's top
// level and most of its exports do, stays in the plain interpreter, where the engine's defaults
// (ten runs) had it prepare baseline code that no later call of that realm uses, costing the
// call more than the runs saved. Code that runs hot (a loop over many mails) still reaches the
// baseline compiler and the optimiser. The options are the process's; set once.
void set_jit_warmup(JSContext* cx) {
    static std::once_flag once;
    std::call_once(once, [cx] {
        JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_BASELINE_INTERPRETER_WARMUP_TRIGGER, 500);
        JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_BASELINE_WARMUP_TRIGGER, 1000);
    });
}

// A thread with a script engine (SpiderMonkey's context, its runtime and heap) that it keeps
// between calls. Each call gets a global of its own in a new compartment and zone, so nothing of
// the script world of one call is reachable from the next: the previous call's realm, with its
// built-ins, its kit objects and its globals, is collected before the engine takes another call,
// the promise jobs it left are dropped, and objects its weak references kept are let go. What the
// engine keeps is its own self-hosted library, compiled code (the kit's stencil) and the heap's
// memory. An engine whose call did not end with the export's promise settled (a time limit, an
// exit, out of memory, a host panic, a failure while loading) is destroyed instead and built anew
// for the next call. Engines stay for the rest of the run: as many as calls ever ran at once.
class EngineThread {
public:
    explicit EngineThread(std::size_t number) : number_(number) {}

    Result<void> start() {
        auto thread = spawn_named_thread(fmt::format("kit-engine-{}", number_), [this] { loop(); });
        if (!thread) return tl::unexpected(thread.error());
        thread_ = std::move(*thread);
        return {};
    }

    // Hands `call` to the thread; the caller then serves its host operations until it is done.
    void run(CallState& call) {
        std::lock_guard hold(lock_);
        next_ = &call;
        wake_.notify_all();
    }

    // Ends the thread once it is idle, with its engine destroyed.
    void quit() {
        {
            std::lock_guard hold(lock_);
            quit_ = true;
            wake_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    void loop();
    KitResult run_call(CallState& call, bool& settled);
    bool build_engine(CallState& call, KitResult& failure);
    void clean_engine();
    void prepare_realm();
    void drop_engine();

    std::size_t number_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;
    CallState* next_ = nullptr;  // guarded by lock_
    bool quit_ = false;          // guarded by lock_

    // The engine thread's own.
    JSContext* cx_ = nullptr;
    std::unique_ptr<KitJobQueue> queue_;
    KeptKit kept_kit_;
    ReadyRealm ready_;
};

// The engine threads, idle ones first to hand. Never destroyed: calls may end during exit.
struct EngineThreads {
    std::mutex lock;
    std::vector<EngineThread*> idle;                  // guarded by lock
    std::vector<std::unique_ptr<EngineThread>> all;  // guarded by lock
};

EngineThreads& engine_threads() {
    static EngineThreads* threads = new EngineThreads;
    return *threads;
}

// An idle engine thread, or a new one when every one is busy.
Result<EngineThread*> take_engine_thread() {
    EngineThreads& threads = engine_threads();
    std::lock_guard hold(threads.lock);
    if (!threads.idle.empty()) {
        EngineThread* thread = threads.idle.back();
        threads.idle.pop_back();
        return thread;
    }
    auto thread = std::make_unique<EngineThread>(threads.all.size() + 1);
    if (auto started = thread->start(); !started) return tl::unexpected(started.error());
    threads.all.push_back(std::move(thread));
    return threads.all.back().get();
}

void EngineThread::loop() {
    for (;;) {
        CallState* call = nullptr;
        {
            std::unique_lock hold(lock_);
            wake_.wait(hold, [&] { return next_ != nullptr || quit_; });
            if (next_ == nullptr) break;
            call = std::exchange(next_, nullptr);
        }
        bool settled = false;
        KitResult result = run_call(*call, settled);
        call->finish(std::move(result));  // the call is the caller's again from here
        // After the answer, so that the caller does not wait for it.
        if (settled) {
            clean_engine();
            prepare_realm();
        } else {
            drop_engine();
        }
        std::lock_guard hold(engine_threads().lock);
        engine_threads().idle.push_back(this);
    }
    drop_engine();
}

bool EngineThread::build_engine(CallState& call, KitResult& failure) {
    JSContext* cx = JS_NewContext(kHeapLimitBytes);
    if (cx == nullptr) {
        failure = tl::unexpected(std::string("脚本引擎建不起来：内存不够"));
        return false;
    }
    // By default the engine lets the live heap grow past its collection trigger while a
    // collection is under way; near the limit every allocation then started another full
    // collection and a script that filled the heap ran for minutes instead of failing. At 100 %
    // the trigger is the limit, so such a script meets the out-of-memory error within seconds.
    JS_SetGCParameter(cx, JSGC_SMALL_HEAP_INCREMENTAL_LIMIT, 100);
    JS_SetGCParameter(cx, JSGC_LARGE_HEAP_INCREMENTAL_LIMIT, 100);
    JS_SetNativeStackQuota(cx, kNativeStackBytes);
    set_jit_warmup(cx);
    // Installed before the self-hosted code, which the engine refuses to start without one.
    queue_ = std::make_unique<KitJobQueue>(cx);
    JS::SetJobQueue(cx, queue_.get());
    cx_ = cx;
    JS_SetContextPrivate(cx, &call);
    if (!init_self_hosted_code(cx)) {
        failure = tl::unexpected(failure_text(cx, call));
        JS_SetContextPrivate(cx, nullptr);
        drop_engine();
        return false;
    }
    JS_AddInterruptCallback(cx, kit_time_limit_check);
    JS_SetContextPrivate(cx, nullptr);
    return true;
}

KitResult EngineThread::run_call(CallState& call, bool& settled) {
    KitResult result;
    if (cx_ == nullptr && !build_engine(call, result)) return result;
    JS_SetContextPrivate(cx_, &call);
    {
        std::lock_guard hold(call.watch->lock);
        call.watch->cx = cx_;
        // The engine began to end while this call was starting.
        if (call.watch->stop) JS_RequestInterruptCallback(cx_);
    }
    const auto elapsed = call.clock() - call.start;
    arm_deadline(call, call.limit - elapsed);
    result = run_in_realm(cx_, *queue_, kept_kit_, ready_, call, settled);
    {
        std::lock_guard hold(call.watch->lock);
        call.watch->cx = nullptr;
    }
    deadline_timer().cancel(call.deadline_id);
    // A check the timer asked for after the end finds no call.
    JS_SetContextPrivate(cx_, nullptr);
    return result;
}

// The previous call's world, gone before the next call: its jobs, what its weak references kept,
// and (in one collection of the whole heap) its realm.
void EngineThread::clean_engine() {
    while (!queue_->empty()) queue_->take();
    JS_ClearPendingException(cx_);
    JS::ClearKeptObjects(cx_);
    JS::PrepareForFullGC(cx_);
    JS::NonIncrementalGC(cx_, JS::GCOptions::Normal, JS::GCReason::API);
}

void EngineThread::prepare_realm() {
    if (!kept_kit_.stencil) return;
    JS::RootedObject global(cx_);
    if (new_call_global(cx_, &global)) {
        JSAutoRealm realm(cx_, global);
        JS::CompileOptions compile(cx_);
        kit_compile_options(compile);
        JS::RootedScript kit_code(cx_, JS::InstantiateGlobalStencil(
                                           cx_, JS::InstantiateOptions(compile), kept_kit_.stencil));
        if (kit_code) {
            ready_.global = std::make_unique<JS::PersistentRootedObject>(cx_, global);
            ready_.kit_code = std::make_unique<JS::PersistentRootedScript>(cx_, kit_code);
            return;
        }
    }
    // The call makes its own, and meets the same failure there.
    JS_ClearPendingException(cx_);
}

void EngineThread::drop_engine() {
    if (cx_ == nullptr) return;
    // The prepared realm, the stencil and the queue go before the engine does.
    ready_ = {};
    kept_kit_ = {};
    queue_.reset();
    JS_DestroyContext(cx_);
    cx_ = nullptr;
}

}  // namespace

Result<void> init_kit_engine() {
    std::lock_guard hold(engine_lock);
    if (engine_started) return {};
    // The engine does not start again once ended.
    if (std::lock_guard live(live_calls().lock); live_calls().closed)
        return fail("脚本引擎已经结束，不能再启动");
    JS::SetProcessBuildIdOp(kit_build_id);
    if (!JS_Init()) return fail("脚本引擎启动失败");
    window_thread = std::this_thread::get_id();
    engine_started = true;
    return {};
}

bool shutdown_kit_engine(std::chrono::steady_clock::duration wait) {
    std::lock_guard hold(engine_lock);
    LiveCalls& calls = live_calls();
    {
        std::unique_lock live(calls.lock);
        calls.closed = true;
        for (const std::shared_ptr<DeadlineWatch>& watch : calls.watches) {
            std::lock_guard stopping(watch->lock);
            watch->stop = true;
            if (watch->cx != nullptr) JS_RequestInterruptCallback(watch->cx);
        }
        // A call inside a host operation stops once that returns to the script.
        if (!calls.ended.wait_for(live, wait, [&] { return calls.watches.empty(); })) return false;
    }
    // No call is under way and none can start: each engine thread destroys its engine and ends.
    std::vector<EngineThread*> threads;
    {
        std::lock_guard listed(engine_threads().lock);
        for (const auto& thread : engine_threads().all) threads.push_back(thread.get());
    }
    for (EngineThread* thread : threads) thread->quit();
    if (engine_started.exchange(false)) JS_ShutDown();
    return true;
}

bool kit_engine_ending() {
    std::lock_guard live(live_calls().lock);
    return live_calls().closed;
}

KitResult kit_call_js(const KitHostHandler& host, std::string_view name,
                      const std::vector<nlohmann::json>& args, std::string_view script,
                      const KitCallLimits& limits) {
    if (inside_call) throw Panic("kit_call_js inside another kit call on the same thread");
    CallState call;
    LiveCalls& calls = live_calls();
    {
        std::lock_guard live(calls.lock);
        if (calls.closed) return tl::unexpected(std::string(kEngineEnded));
        if (!engine_started) throw Panic("kit_call_js before init_kit_engine");
        if (std::this_thread::get_id() == window_thread)
            return tl::unexpected(std::string("后台任务不能在窗口线程上跑"));
        calls.watches.push_back(call.watch);
    }
    inside_call = true;
    struct Leave {
        LiveCalls& calls;
        const std::shared_ptr<DeadlineWatch>& watch;
        ~Leave() {
            inside_call = false;
            std::lock_guard live(calls.lock);
            std::erase(calls.watches, watch);
            calls.ended.notify_all();
        }
    } leave{calls, call.watch};

    TimingSpan span(name);
    call.host = &host;
    call.clock = limits.clock ? limits.clock : [] { return SteadyClock::now(); };
    call.start = call.clock();
    call.limit = limits.time_limit;
    call.span = &span;
    call.name = name;
    call.args = &args;
    call.script = script;
    auto engine = take_engine_thread();
    if (!engine)
        return tl::unexpected(fmt::format("脚本引擎建不起来：{}", engine.error().message));
    (*engine)->run(call);
    call.serve_host();
    if (call.host_panic) std::rethrow_exception(call.host_panic);
    return std::move(call.result);
}

}  // namespace corvane
