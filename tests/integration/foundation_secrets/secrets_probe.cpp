// Runs keyring operations in a process of its own, so that a test can point it
// at another D-Bus session (a private bus, a dead address): libsecret binds to
// the session bus once per process. One line of output per command:
//
//   secrets_probe <service> <command>...
//     read                 "read: none" | "read: value <text>" | "read: error <text>"
//     read-tokens          "read-tokens: none" | "read-tokens: <access token>"
//     write-tokens <a>     "write-tokens: ok" | "write-tokens: error <text>"
//     remove               "remove: ok" | "remove: error <text>"
//     lock                 "lock: ok" | "lock: error <text>"  (the default collection)
#include <libsecret/secret.h>

#include <cstdio>
#include <string>

#include "platform/secrets/store.h"
#include "state/tokens.h"

namespace {

std::string lock_default_collection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        std::string text = error ? error->message : "no service";
        if (error) g_error_free(error);
        return "error " + text;
    }
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    std::string result = "ok";
    if (!collection) {
        result = std::string("error ") + (error ? error->message : "no default collection");
    } else {
        GList* objects = g_list_append(nullptr, collection);
        gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
        if (locked < 1) result = std::string("error ") + (error ? error->message : "nothing locked");
        g_list_free(objects);
        g_object_unref(collection);
    }
    if (error) g_error_free(error);
    g_object_unref(service);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <service> <command>...\n", argv[0]);
        return 2;
    }
    auto store = tolvan::state::token_keychain_entry(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const std::string cmd = argv[i];
        std::string out;
        if (cmd == "read") {
            auto r = store->read();
            if (!r.ok()) out = "error " + r.error().full_text();
            else if (!r->has_value()) out = "none";
            else out = "value " + **r;
        } else if (cmd == "read-tokens") {
            auto t = tolvan::state::read_token_entry(*store);
            out = t ? t->access_token : "none";
        } else if (cmd == "write-tokens" && i + 1 < argc) {
            auto r = tolvan::state::write_token_entry(*store, {argv[++i], "refresh", 100});
            out = r.ok() ? "ok" : "error " + r.error().full_text();
        } else if (cmd == "remove") {
            auto r = store->remove();
            out = r.ok() ? "ok" : "error " + r.error().full_text();
        } else if (cmd == "lock") {
            out = lock_default_collection();
        } else {
            std::fprintf(stderr, "unknown command %s\n", cmd.c_str());
            return 2;
        }
        std::printf("%s: %s\n", cmd.c_str(), out.c_str());
        std::fflush(stdout);
    }
    return 0;
}
