#include "platform/secrets/libsecret_store.h"

#include <libsecret/secret.h>

#include <utility>

namespace tolvan::platform::secrets {

namespace {

// The schema is matched on lookup, store and clear, so the program only ever
// reads, replaces or removes an item it wrote itself; an unrelated item that
// happens to carry the same two attributes stays out of the way.
const SecretSchema kSchema = {
    "com.tolvan.meet.GenericPassword",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    // Reserved fields of the public struct.
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The keyring's own message; a failure without one still reads as a sentence.
Error take_error(GError* error, const char* fallback) {
    if (!error) return Error(fallback);
    Error e(error->message ? error->message : fallback);
    g_error_free(error);
    return e;
}

}  // namespace

LibsecretStore::LibsecretStore(std::string service, std::string account, std::string label)
    : service_(std::move(service)), account_(std::move(account)), label_(std::move(label)) {}

Result<std::optional<std::string>> LibsecretStore::read() {
    GError* error = nullptr;
    gchar* password = secret_password_lookup_sync(&kSchema, nullptr, &error, "service", service_.c_str(),
                                                  "account", account_.c_str(), nullptr);
    if (error) {
        if (password) secret_password_free(password);
        return take_error(error, "the keyring could not be read");
    }
    if (!password) return std::optional<std::string>{};
    std::optional<std::string> text(password);
    // Wipes the keyring's copy before freeing it.
    secret_password_free(password);
    return text;
}

Result<void> LibsecretStore::write(const std::string& secret) {
    // The keyring takes a C string: a NUL byte would cut the secret short.
    if (secret.find('\0') != std::string::npos) return Error("the secret holds a NUL byte");
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label_.c_str(),
                                                 secret.c_str(), nullptr, &error, "service",
                                                 service_.c_str(), "account", account_.c_str(), nullptr);
    if (error || !stored) return take_error(error, "the keyring did not store the item");
    return ok();
}

Result<void> LibsecretStore::remove() {
    GError* error = nullptr;
    // False without an error means there was no item: nothing to report.
    secret_password_clear_sync(&kSchema, nullptr, &error, "service", service_.c_str(), "account",
                               account_.c_str(), nullptr);
    if (error) return take_error(error, "the keyring could not remove the item");
    return ok();
}

}  // namespace tolvan::platform::secrets
