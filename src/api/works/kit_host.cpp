/*
 * Carries out what a kit script asks of its host: logging, ids, time zones, hashes, table
 * requests, mail extraction, attachment texts and screening previews. An operation arrives as a
 * name and a JSON text in `kit_host_dispatch`, which parses the text and lets `dispatch` pick the
 * handler. Handlers return a value or a `HostError`, and `reply_text` turns either into the JSON
 * text the script gets. `kit_call_js` ties this path to one context for the length of a call. The
 * handlers keep nothing between operations; application state and the caller's identity come from
 * that context.
 */
#include "api/works/kit_host.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "api/attachments/attachments.h"
#include "api/emails/source.h"
#include "api/guidance/guidance.h"
#include "api/screening/preview.h"
#include "api/screening/request.h"
#include "base/api_error.h"
#include "base/base64.h"
#include "base/database.h"
#include "base/logging.h"
#include "base/sha256.h"
#include "base/time_text.h"
#include "base/uuid.h"
#include "gateway/ai_workflow.h"
#include "gateway/failures.h"
#include "gateway/table_client.h"
#include "kit/kit_fetch_path.h"

namespace corvane {

namespace {

using nlohmann::json;

// What a script learns of a failed operation. Refusals made in this file use status 400 unless
// they say otherwise; failures of a service keep their own code and status.
struct HostError {
    std::string message;
    std::optional<std::string> code;
    int status = 400;
};

using HostResult = tl::expected<json, HostError>;

// Status comes before code here, the reverse of the struct's field order, so most callers can
// leave both out.
tl::unexpected<HostError> host_error(std::string message, int status = 400,
                                     std::optional<std::string> code = std::nullopt) {
    return tl::unexpected(HostError{std::move(message), std::move(code), status});
}

// The failure of a service behind an operation, with its message, code and status.
tl::unexpected<HostError> host_error(const ApiError& error) {
    return tl::unexpected(HostError{error.message, error.code, error.status});
}

// The script tells the outcomes apart by key, not by value: an operation without a result still
// answers {"ok":null}, while a bad instant answers {"error":{"code":null,"message":"Invalid time
// value","status":400}}.
std::string reply_text(const HostResult& result) {
    json reply;
    if (result) {
        reply = json{{"ok", *result}};
    } else {
        reply = json{{"error",
                      {{"message", result.error().message},
                       {"code", result.error().code ? json(*result.error().code) : json(nullptr)},
                       {"status", result.error().status}}}};
    }
    // Mail and gateway texts may hold bytes that are not valid UTF-8. The default handler would
    // throw on them; this one writes the replacement character instead.
    return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A field of the payload: absent, of another type, or in a payload that is no object, it reads
// as absent.
const json* kit_host_field(const json& payload, std::string_view key) {
    // The returned pointer leads into `payload`, so it must not outlive it. A field holding JSON
    // null is found, not absent; callers that treat both alike check for null themselves.
    if (!payload.is_object()) return nullptr;
    auto found = payload.find(key);
    return found == payload.end() ? nullptr : &*found;
}

// An empty text counts as given, which matters to callers that tell "none" from "empty", such as
// the request body in `host_fetch`.
std::optional<std::string> kit_host_optional_text(const json& payload, std::string_view key) {
    const json* value = kit_host_field(payload, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::string kit_host_text(const json& payload, std::string_view key) {
    return kit_host_optional_text(payload, key).value_or("");
}

// The kit builds log texts from mail and gateway data; written as one line, so that no text can
// start a line of its own in the log.
std::string kit_host_one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the `< 0x20`
        // test, turning Chinese text into escapes. As unsigned they fall through to the plain
        // copy.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += fmt::format("\\x{:02X}", byte);
        } else {
            out += c;
        }
    }
    return out;
}

HostResult host_log(const json& payload) {
    const std::string level = kit_host_text(payload, "level");
    // Only these two levels are dropped. A missing or unknown level is written, and the script
    // gets null either way.
    if (level != "log" && level != "debug")
        log_line("[工作] " + kit_host_one_line(kit_host_text(payload, "text")));
    return json(nullptr);
}

// Milliseconds as the kit sends them: a whole number, or a fraction cut toward zero (NaN is 0,
// values past the 64-bit range the nearest end); anything else is 0.
std::int64_t instant_millis(const json* value) {
    if (value == nullptr) return 0;
    // Must come before the integer test, which is also true for unsigned values. The parser stores
    // non-negative whole numbers as unsigned, so 1700000000000 is handled here and -5 below.
    if (value->is_number_unsigned()) {
        const auto millis = value->get<std::uint64_t>();
        return millis > std::uint64_t(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : std::int64_t(millis);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        const double millis = value->get<double>();
        if (std::isnan(millis)) return 0;
        // 2^63 is exactly representable; everything from it on is past the range.
        if (millis >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
        if (millis <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        // Both ends are handled above because converting a double outside the range is undefined.
        // The cast drops the fraction: 1500.9 gives 1500 and -1.5 gives -1.
        return std::int64_t(millis);
    }
    return 0;
}

HostResult host_tz(const json& payload) {
    const std::string zone = kit_host_text(payload, "zone");
    // A missing or non-numeric "at" reads as 0, so it asks for the wall clock at the epoch and not
    // for the current time.
    auto clock = wall_clock_in_zone(zone, instant_millis(kit_host_field(payload, "at")));
    if (!clock) {
        // Only an unknown zone carries the code "RangeError", the name JavaScript gives that
        // error; other failures have a message alone.
        if (clock.error() == WallClockFailure::UnknownZone)
            return host_error(fmt::format("Invalid time zone specified: {}", zone), 400, "RangeError");
        return host_error("Invalid time value");
    }
    return json::array(
        {clock->year, clock->month, clock->day, clock->hour, clock->minute, clock->second});
}

HostResult host_hash(const json& payload) {
    const std::string algorithm = kit_host_text(payload, "algorithm");
    if (algorithm != "sha256") return host_error(fmt::format("桌面端不支持 {}", algorithm));
    const std::string encoding = kit_host_text(payload, "encoding");
    const std::string source = kit_host_text(payload, "text");
    if (encoding == "base64url") return json(base64url_encode(sha256_digest(source)));
    if (encoding == "base64") return json(base64_encode(sha256_digest(source)));
    // Hex is the fallback for an absent or unknown encoding too, so a misspelt one gives 64 hex
    // characters and no error.
    return json(sha256_hex(source));
}

HostResult host_fetch(const KitHostContext& context, const json& payload) {
    // The script's address is reduced to a table path before anything is sent; the request then
    // goes through the application's own table client.
    const auto path = kit_fetch_table_path(kit_host_text(payload, "url"));
    if (!path) return host_error("后台任务只能访问数据表接口");
    std::string method = "GET";
    if (auto given = kit_host_optional_text(payload, "method")) {
        // The comparison is exact, so "get" is refused. An absent method, or one that is no text,
        // leaves the default GET.
        if (*given != "GET" && *given != "POST" && *given != "PATCH" && *given != "DELETE")
            return host_error(fmt::format("不支持的请求方法：{}", *given));
        method = *given;
    }
    // The token is the request context's; of the payload only url, method, body and prefer are
    // read. The table client can be dereferenced because `dispatch` has checked it.
    ForwardedResponse response = gateway_forward_fetch(
        *context.state.access.tables, context.request.access_token, method, *path,
        kit_host_optional_text(payload, "body"), kit_host_optional_text(payload, "prefer"));
    // Status 0 stands for a request without an HTTP answer, its body serving as the error text.
    // Any other status, 404 or 500 included, is a successful operation whose status the script
    // must check itself.
    if (response.status == 0) return host_error(map_gateway_error(GatewayError{response.body, 0}));
    return json{{"status", response.status},
                {"headers",
                 {{"content-range",
                   response.content_range ? json(*response.content_range) : json(nullptr)}}},
                {"body", std::move(response.body)}};
}

struct ExtractionKind {
    std::string_view kind;
    AiWorkflowSpec spec;
};

// The "kind" a script sends is matched exactly against the first column; `host_extract` knows no
// kinds beyond these rows.
constexpr ExtractionKind kExtractionKinds[] = {
    {"bill", {"tessaline-bill-extraction", "bill_extraction"}},
    {"trip", {"tessaline-trip-extraction", "trip_extraction"}},
    {"custom", {"tessaline-custom-extraction", "custom_extraction"}},
};

HostResult host_extract(const KitHostContext& context, const json& payload) {
    const std::string kind = kit_host_text(payload, "kind");
    const ExtractionKind* picked = nullptr;
    for (const auto& entry : kExtractionKinds)
        if (entry.kind == kind) picked = &entry;
    if (picked == nullptr) return host_error(fmt::format("不认识的读邮件插件：{}", kind));
    // Checked before the mail is read, so a missing AI gateway costs no mail loading.
    if (!context.state.access.gateway) return host_error(map_ai_error("AI_SERVICE_UNAVAILABLE", {}));

    const json* given = kit_host_field(payload, "input");
    // A copy, since the mail's text is filled in below while the payload stays const.
    json input = given == nullptr ? json(nullptr) : *given;
    const json* email = kit_host_field(input, "email");
    const std::string mail_id = email == nullptr ? "" : kit_host_text(*email, "id");
    const std::string team_id = email == nullptr ? "" : kit_host_text(*email, "team_id");

    // Only success counts here: the loaded value is dropped, and a failure ends the extraction
    // before the local body is read.
    if (auto source = load_email_source(context.state, mail_id); !source)
        return host_error(source.error());
    auto body = read_local_mail_body(context.state, mail_id);
    if (!body) return host_error(body.error());
    if (email != nullptr && email->is_object()) {
        // The same object `email` points to. The ids were copied out as strings above, so changing
        // it here does not affect them.
        json& target = input["email"];
        // A locally held text replaces whatever the script sent; without one the script's text
        // stays.
        if (body->text) target["body_text"] = *body->text;
        auto preview = target.find("body_preview");
        // The preview works the other way round: one sent by the script wins, even an empty text,
        // and only a missing or null one is filled from the local body.
        if (preview == target.end() || preview->is_null())
            target["body_preview"] = body->preview ? json(*body->preview) : json(nullptr);
    }
    // Anything but exactly "preview" runs as "execute", a missing mode included.
    const std::string mode = kit_host_text(payload, "mode") == "preview" ? "preview" : "execute";
    auto data = run_ai_workflow(context.state.access, context.request, picked->spec,
                                AiCallFields{team_id, mode, "email", mail_id, std::nullopt},
                                std::move(input), std::nullopt);
    if (!data) return host_error(data.error());
    return std::move(*data);
}

HostResult host_preview_screening(const KitHostContext& context, const json& payload) {
    // A script of one team never previews another team's mail.
    if (kit_host_text(payload, "teamId") != context.request.team_id)
        return host_error("未找到该邮件", 404);
    // Absent and null guidance both leave this empty, while any other value, even an empty object,
    // is parsed and passed on.
    std::optional<GuidanceContent> guidance;
    if (const json* given = kit_host_field(payload, "guidance");
        given != nullptr && !given->is_null())
        guidance = parse_guidance_content(*given);
    auto answer = preview_screening(context.state, context.request,
                                    kit_host_text(payload, "emailId"), guidance);
    if (!answer) return host_error(answer.error());
    return std::move(*answer);
}

HostResult dispatch(const KitHostContext& context, std::string_view op, const json& payload) {
    // Applies to every operation, even those that touch no table, and has to stay first:
    // `host_fetch` dereferences the client without a check of its own.
    if (!context.state.access.tables) return host_error("没有配置数据表接口地址", 503);
    if (op == "log") return host_log(payload);
    if (op == "uuid") return json(new_uuid_v4());
    if (op == "tz") return host_tz(payload);
    if (op == "hash") return host_hash(payload);
    if (op == "fetch") return host_fetch(context, payload);
    if (op == "extract") return host_extract(context, payload);
    if (op == "attachments")
        return json(load_attachment_texts(context.state, context.request,
                                          kit_host_text(payload, "emailId")));
    if (op == "previewScreening") return host_preview_screening(context, payload);
    // An unknown name is answered as an error the script can read, not as an exception.
    return host_error(fmt::format("桌面端没有 {}", op));
}

}  // namespace

std::string kit_host_dispatch(const KitHostContext& context, std::string_view op,
                              std::string_view payload) {
    // Parses without exceptions. Unreadable text, an empty payload included, becomes null, whose
    // fields all read as absent; "uuid" therefore works without a payload, while "hash" is refused
    // for lack of an algorithm.
    json value = json::parse(payload, nullptr, false);
    if (value.is_discarded()) value = nullptr;
    return reply_text(dispatch(context, op, value));
}

KitResult kit_call_js(const KitHostContext& context, std::string_view name,
                      const std::vector<nlohmann::json>& args, std::string_view script,
                      const KitCallLimits& limits) {
    // Holds the context by reference, which is enough because the handler is used only while this
    // call runs; it must not be kept beyond it.
    const KitHostHandler host = [&context](std::string_view op, std::string_view payload) {
        return kit_host_dispatch(context, op, payload);
    };
    // Passing a `KitHostHandler` selects the other overload, the one that runs the script, so this
    // does not call itself.
    return kit_call_js(host, name, args, script, limits);
}

}  // namespace corvane
