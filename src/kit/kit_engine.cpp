// The works kit's calls in SpiderMonkey. The only file that includes the engine's headers.
#include "kit/kit_engine.h"

#include <fmt/format.h>
#include <js/BuildId.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Context.h>
#include <js/Conversions.h>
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
#include <vector>

#include "base/timing.h"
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

// What every engine would otherwise parse anew: the engine's own self-hosted library (about ten
// milliseconds) and the kit (about fifteen). Both are kept only in their compiled, serialised
// form, which holds no script object and no value, so each call still builds its own engine and
// runs the kit's top level in it from the start. The bytes never leave the process, so the build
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

// The kit as a script of the current realm: decoded from its kept compiled form, or compiled now
// and kept for the calls after. Null with the engine's exception pending when it does not compile.
JSScript* instantiate_kit(JSContext* cx, const JS::CompileOptions& compile,
                          std::string_view script) {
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
    // The engine's objects are made from the stencil here; the stencil itself goes before the
    // engine does.
    return JS::InstantiateGlobalStencil(cx, JS::InstantiateOptions(compile), stencil);
}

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
    // the panic goes on to the caller once the engine is gone.
    std::exception_ptr host_panic;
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
// engine was built is past the limit.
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
// the call's host, with the time spent there added to the call's host wait.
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
    // Nothing may unwind through the engine's frames.
    try {
        const auto began = SteadyClock::now();
        reply = (*call->host)(op, payload);
        const auto waited =
            std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - began);
        call->host_wait_us.fetch_add(std::uint64_t(waited.count()), std::memory_order_relaxed);
    } catch (...) {
        call->host_panic = std::current_exception();
        return false;
    }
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

// Steps inside the built engine: `__host`, the kit, the export, its promise, the result.
KitResult run_in_realm(JSContext* cx, KitJobQueue& queue, CallState& call, TimingSpan& span,
                       std::string_view name, const std::vector<nlohmann::json>& args,
                       std::string_view script) {
    JS::RealmOptions options;
    JS::RootedObject global(
        cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
    if (!global) return tl::unexpected(failure_text(cx, call));
    JSAutoRealm realm(cx, global);
    record_stage_timing(span, "建运行时");

    if (!JS_DefineFunction(cx, global, "__host", kit_host_entry, 2, 0))
        return tl::unexpected(failure_text(cx, call));

    JS::CompileOptions compile(cx);
    compile.setForceStrictMode();
    JS::RootedScript kit_code(cx, instantiate_kit(cx, compile, script));
    JS::RootedValue loaded(cx);
    if (!kit_code || !JS_ExecuteScript(cx, kit_code, &loaded)) {
        if (call.host_panic) return {};
        // The limit counts from the engine's start, so it may already stop the loading.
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

// One engine for one call, torn down on every way out.
KitResult run_call(CallState& call, TimingSpan& span, std::string_view name,
                   const std::vector<nlohmann::json>& args, std::string_view script) {
    JSContext* cx = JS_NewContext(kHeapLimitBytes);
    if (cx == nullptr) return tl::unexpected(std::string("脚本引擎建不起来：内存不够"));
    // By default the engine lets the live heap grow past its collection trigger while a
    // collection is under way; near the limit every allocation then started another full
    // collection and a script that filled the heap ran for minutes instead of failing. At 100 %
    // the trigger is the limit, so such a script meets the out-of-memory error within seconds.
    JS_SetGCParameter(cx, JSGC_SMALL_HEAP_INCREMENTAL_LIMIT, 100);
    JS_SetGCParameter(cx, JSGC_LARGE_HEAP_INCREMENTAL_LIMIT, 100);
    JS_SetNativeStackQuota(cx, kNativeStackBytes);
    JS_SetContextPrivate(cx, &call);
    KitResult result;
    {
        // Installed before the self-hosted code, which the engine refuses to start without one.
        KitJobQueue queue(cx);
        JS::SetJobQueue(cx, &queue);
        if (!init_self_hosted_code(cx)) {
            result = tl::unexpected(failure_text(cx, call));
        } else {
            JS_AddInterruptCallback(cx, kit_time_limit_check);
            {
                std::lock_guard hold(call.watch->lock);
                call.watch->cx = cx;
                // The engine began to end while this one was being built.
                if (call.watch->stop) JS_RequestInterruptCallback(cx);
            }
            const auto elapsed = call.clock() - call.start;
            arm_deadline(call, call.limit - elapsed);
            result = run_in_realm(cx, queue, call, span, name, args, script);
        }
        {
            std::lock_guard hold(call.watch->lock);
            call.watch->cx = nullptr;
        }
        deadline_timer().cancel(call.deadline_id);
    }
    JS_DestroyContext(cx);
    return result;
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
    KitResult result = run_call(call, span, name, args, script);
    if (call.host_panic) std::rethrow_exception(call.host_panic);
    return result;
}

}  // namespace corvane
