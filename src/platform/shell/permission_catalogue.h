// The permission catalogue of the shell and its plugins: manifest by manifest,
// every permission (which commands it allows or denies, which scope values it
// carries) and the manifest's default set. It is built once from the compiled
// data and carried by the command authority; the page-call check never reads
// it. resolve() is the rule by which the authority's tables follow from it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace tolvan::platform::shell {

// A scope value: a JSON value (here always an object with one "url" text).
using ScopeValue = nlohmann::json;

struct ScopeLists {
    std::vector<ScopeValue> allow;
    std::vector<ScopeValue> deny;
    bool operator==(const ScopeLists&) const = default;
};

struct PermissionEntry {
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> allow_commands;
    std::vector<std::string> deny_commands;
    std::optional<std::vector<ScopeValue>> allow_scope;
    std::optional<std::vector<ScopeValue>> deny_scope;
};

struct PermissionSetEntry {
    std::string identifier;
    std::string description;
    // Bare identifiers of the set's own manifest, or "<manifest key>:<identifier>".
    std::vector<std::string> members;
};

struct PermissionManifest {
    std::optional<PermissionSetEntry> default_set;
    std::map<std::string, PermissionEntry> permissions;
    std::map<std::string, PermissionSetEntry> permission_sets;
    std::optional<nlohmann::json> global_scope_schema;
};

// What a list of permission references gives against the catalogue: shell
// command keys ("plugin:<namespace>|<command>") in the order reached, and the
// global scope values by namespace.
struct ResolvedPermissions {
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
    std::map<std::string, ScopeLists> global_scopes;
};

class PermissionCatalogue {
public:
    // The catalogue of the compiled data, manifest by manifest in key order.
    static PermissionCatalogue create();

    const std::map<std::string, PermissionManifest>& manifests() const { return manifests_; }

    // Resolves references ("core:default", "process:allow-restart", ...): a
    // reference splits at its last colon into manifest key and identifier;
    // "default" names the default set; a set stands for its members, a bare
    // member naming an entry of the set's own manifest. Fails on a reference
    // that names nothing.
    Result<ResolvedPermissions> resolve(const std::vector<std::string>& references) const;

    // The namespace of a manifest key: the key without a leading "core:".
    static std::string namespace_of(const std::string& manifest_key);

private:
    Result<void> resolve_one(const std::string& manifest_key, const std::string& identifier, ResolvedPermissions& out,
                             int depth) const;

    std::map<std::string, PermissionManifest> manifests_;
};

}  // namespace tolvan::platform::shell
