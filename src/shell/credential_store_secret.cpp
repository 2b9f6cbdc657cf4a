/*
 * Reads, writes and removes one text per key in the Secret Service through libsecret's blocking
 * calls. The three operations share one sequence: take the mutex, open the service, build the
 * attribute table, make the call, and turn a `GError` into an `Error`. The locals unwind in
 * reverse, so the table and the connection are released before the next caller gets the mutex.
 */
#include "shell/credential_store_secret.h"

#include <libsecret/secret.h>

namespace corvane {

namespace {

const SecretSchema* session_schema() {
    // The schema name and the attribute names are part of how a saved item is found again:
    // changing any of them leaves existing items unmatched, and they read as missing. The entry
    // with a null name ends the attribute list.
    static const SecretSchema schema = {"app.corvane.Session",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// Takes ownership of `error`: the message goes into the result before the `GError` is freed, so
// callers must not touch it afterwards. A null error or message still gives a usable text.
Error from_gerror(GError* error) {
    Error result = make_error(error != nullptr && error->message != nullptr ? error->message
                                                                            : "unknown error");
    if (error != nullptr) g_error_free(error);
    return result;
}

// Holds the service connection for one operation; the error says the keyring cannot be reached.
struct Service {
    SecretService* service = nullptr;
    ~Service() {
        if (service != nullptr) g_object_unref(service);
    }
};

Result<void> open_service(Service& holder) {
    GError* error = nullptr;
    holder.service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    // Opening the service as a step of its own lets an unreachable keyring be told apart from a
    // failed lookup, store or removal, which the callers report under their own texts.
    if (holder.service == nullptr) return fail("打开系统钥匙串失败", from_gerror(error));
    return {};
}

// The attribute table together with the strings it points into. `target` is built from `service`,
// so `service` must stay declared first; for key "k" it is "k." followed by the service name.
struct Attributes {
    std::string service = session_service_name();
    std::string user;
    std::string target;
    GHashTable* table = nullptr;

    explicit Attributes(const std::string& key) : user(key), target(key + "." + service) {
        // Made without free functions, the table only borrows its keys and values: the keys are
        // literals and the values are this object's own buffers. The strings must not change while
        // the table is in use, and a copied object would share the table and unref it twice, hence
        // the deleted copies.
        table = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(table, const_cast<char*>("service"), service.data());
        g_hash_table_insert(table, const_cast<char*>("user"), user.data());
        g_hash_table_insert(table, const_cast<char*>("target"), target.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

}  // namespace

Result<std::optional<std::string>> SecretCredentialStore::read(const std::string& key) {
    std::lock_guard lock(mutex_);
    Service holder;
    if (auto opened = open_service(holder); !opened) return fail(opened.error());
    Attributes attributes(key);
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookupv_sync(session_schema(), attributes.table, nullptr, &error);
    if (error != nullptr) return fail("从系统钥匙串读登录状态失败", from_gerror(error));
    // A null secret without an error means no item matched, which is a successful read of nothing;
    // a stored empty text comes back as a present, empty string instead.
    if (secret == nullptr) return std::optional<std::string>{};
    std::string text = secret;
    // The text is copied first because this call releases the buffer, which comes from libsecret's
    // own allocator and so must not go to `g_free`.
    secret_password_free(secret);
    return std::optional<std::string>{std::move(text)};
}

Result<void> SecretCredentialStore::write(const std::string& key, const std::string& text) {
    std::lock_guard lock(mutex_);
    Service holder;
    if (auto opened = open_service(holder); !opened) return fail(opened.error());
    Attributes attributes(key);
    GError* error = nullptr;
    // Storing under the same attributes replaces the earlier item, so repeated writes for one key
    // leave a single entry. The label is only what keyring tools display; lookups go by the
    // attributes.
    gboolean stored =
        secret_password_storev_sync(session_schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                    "Corvane 登录状态", text.c_str(), nullptr, &error);
    if (!stored) return fail("登录状态存进系统钥匙串失败", from_gerror(error));
    return {};
}

Result<void> SecretCredentialStore::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    Service holder;
    if (auto opened = open_service(holder); !opened) return fail(opened.error());
    Attributes attributes(key);
    GError* error = nullptr;
    // False without an error means there was nothing to remove.
    secret_password_clearv_sync(session_schema(), attributes.table, nullptr, &error);
    // Success rests on `error` alone, unlike `write`, which goes by the returned flag: removing
    // the same key twice succeeds both times.
    if (error != nullptr) return fail("从系统钥匙串删除登录状态失败", from_gerror(error));
    return {};
}

}  // namespace corvane
