/*
 * Turns a mailbox's server settings into JSON and back. Reading goes through the table that
 * ServerSettings::json_form builds, whose last field is handed to read_smtp_security; writing goes
 * key by key through serialize_server_settings. The security word passes through one pair of
 * functions, so a word written by smtp_security_text is one that security_from_text accepts.
 */
#include "mail/server_settings.h"

#include <optional>

namespace corvane {

namespace {

std::optional<SmtpSecurity> security_from_text(std::string_view text) {
    if (text == "tls") return SmtpSecurity::tls;
    if (text == "starttls") return SmtpSecurity::starttls;
    if (text == "none") return SmtpSecurity::none;
    return std::nullopt;
}

}  // namespace

Result<SmtpSecurity> read_smtp_security(JsonIn in) {
    std::optional<SmtpSecurity> security;
    if (in.value.is_string()) {
        security = security_from_text(in.value.get_ref<const std::string&>());
    } else if (in.value.is_object() && in.value.size() == 1 && in.value.begin().value().is_null()) {
        security = security_from_text(in.value.begin().key());
    }
    // A wrong type, an unknown word and an object of another shape all leave `security` empty and
    // end in this one failure.
    if (!security) return fail(invalid_type(in.value, "one of `tls`, `starttls`, `none`"));
    return *security;
}

std::string_view smtp_security_text(SmtpSecurity security) {
    switch (security) {
        case SmtpSecurity::tls: return "tls";
        case SmtpSecurity::starttls: return "starttls";
        case SmtpSecurity::none: return "none";
    }
    // Reached only by a value outside the enumerators, since the switch returns for each of them.
    return "tls";
}

const RecordForm<ServerSettings>& ServerSettings::json_form() {
    using S = ServerSettings;
    static const RecordForm<S> form(
        "ServerSettings", 6,
        {
            field("host", &S::host, read_string, Presence::required),
            field("port", &S::port, read_u16, Presence::required),
            field("secure", &S::secure, read_bool, Presence::required),
            field("smtpHost", &S::smtpHost, read_string, Presence::required),
            field("smtpPort", &S::smtpPort, read_u16, Presence::required),
            field("smtpSecurity", &S::smtpSecurity, read_smtp_security, Presence::required),
        });
    return form;
}

Result<ServerSettings> deserialize_server_settings(const nlohmann::json& value) {
    return read_json<ServerSettings>(value);
}

nlohmann::ordered_json serialize_server_settings(const ServerSettings& settings) {
    // ordered_json keeps insertion order, where plain nlohmann::json would sort the keys, so the
    // order of these assignments is the order in the dumped text.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["host"] = settings.host;
    out["port"] = settings.port;
    out["secure"] = settings.secure;
    out["smtpHost"] = settings.smtpHost;
    out["smtpPort"] = settings.smtpPort;
    out["smtpSecurity"] = smtp_security_text(settings.smtpSecurity);
    return out;
}

}  // namespace corvane
