/*
 * Builds the permission catalogue from compiled manifest data and resolves permission references
 * against it. create turns each command of a manifest into an allow- and a deny- entry and adds
 * the manifest's scoped entries. resolve splits each reference and hands it to resolve_one, which
 * recurses through sets and appends command keys and global scopes to one shared result in the
 * order reached.
 */
#include "platform/shell/permission_catalogue.h"

#include <algorithm>

#include "platform/shell/authority_data.h"

namespace tolvan::platform::shell {

namespace {

std::string dashed(std::string_view command) {
    std::string s(command);
    // "open_url" becomes "open-url", giving "allow-open-url" and "deny-open-url".
    std::replace(s.begin(), s.end(), '_', '-');
    return s;
}

ScopeValue scope_value(const data::ScopeMemberData& m) {
    ScopeValue v = ScopeValue::object();
    v[std::string(m.key)] = std::string(m.value);
    return v;
}

// Sets may name sets; the catalogue's nesting is two deep. A deeper chain can
// only be a loop.
constexpr int kMaxDepth = 8;

}  // namespace

std::string PermissionCatalogue::namespace_of(const std::string& manifest_key) {
    static const std::string core = "core:";
    // Prefix test: "core:window" gives "window", while "process" has no prefix and comes back
    // unchanged.
    if (manifest_key.rfind(core, 0) == 0) return manifest_key.substr(core.size());
    return manifest_key;
}

PermissionCatalogue PermissionCatalogue::create() {
    PermissionCatalogue c;
    for (const auto& m : data::catalogue_manifests()) {
        PermissionManifest manifest;
        PermissionSetEntry set{"default", "", {}};
        for (auto member : m.default_set) set.members.emplace_back(member);
        manifest.default_set = std::move(set);

        std::map<std::string, PermissionEntry> entries;
        for (auto command : m.commands) {
            PermissionEntry allow;
            allow.identifier = "allow-" + dashed(command);
            allow.allow_commands.emplace_back(command);
            PermissionEntry deny;
            deny.identifier = "deny-" + dashed(command);
            deny.deny_commands.emplace_back(command);
            // emplace keeps the first entry under an identifier, so a scoped entry below whose
            // identifier repeats a generated one is dropped.
            entries.emplace(allow.identifier, std::move(allow));
            entries.emplace(deny.identifier, std::move(deny));
        }
        for (const auto& s : m.scoped) {
            PermissionEntry e;
            e.identifier = std::string(s.identifier);
            std::vector<ScopeValue> values;
            for (const auto& v : s.allow_scope) values.push_back(scope_value(v));
            e.allow_scope = std::move(values);
            entries.emplace(e.identifier, std::move(e));
        }
        manifest.permissions = std::move(entries);
        // A later manifest with the same key replaces the earlier one. create fills no
        // permission_sets, so only "default" names a set here.
        c.manifests_.insert_or_assign(std::string(m.key), std::move(manifest));
    }
    return c;
}

Result<ResolvedPermissions> PermissionCatalogue::resolve(const std::vector<std::string>& references) const {
    ResolvedPermissions out;
    for (const auto& ref : references) {
        // The last colon splits, so "core:window:allow-close" means manifest "core:window" and
        // identifier "allow-close".
        auto colon = ref.rfind(':');
        if (colon == std::string::npos) return Error("permission " + ref + " names no manifest");
        // The first failure ends resolution, and the partial result is discarded.
        if (auto r = resolve_one(ref.substr(0, colon), ref.substr(colon + 1), out, 0); !r) return r.error();
    }
    return out;
}

Result<void> PermissionCatalogue::resolve_one(const std::string& manifest_key, const std::string& identifier,
                                              ResolvedPermissions& out, int depth) const {
    // depth starts at 0 and rises by one per set level, so a chain that reaches depth 9 fails
    // instead of recursing without end.
    if (depth > kMaxDepth) return Error("permission sets nest too deep at " + manifest_key + ":" + identifier);
    auto m = manifests_.find(manifest_key);
    if (m == manifests_.end()) return Error("permission manifest " + manifest_key + " not found");
    const PermissionManifest& manifest = m->second;

    const PermissionSetEntry* set = nullptr;
    // A set is tried before an entry, so a set shadows an entry with the same identifier.
    if (identifier == "default") {
        if (!manifest.default_set) return Error("manifest " + manifest_key + " has no default set");
        set = &*manifest.default_set;
    } else if (auto s = manifest.permission_sets.find(identifier); s != manifest.permission_sets.end()) {
        set = &s->second;
    }
    if (set) {
        for (const auto& member : set->members) {
            auto colon = member.rfind(':');
            // A bare member stays in the set's manifest; a qualified one is looked up in the
            // manifest it names.
            Result<void> r = colon == std::string::npos
                                 ? resolve_one(manifest_key, member, out, depth + 1)
                                 : resolve_one(member.substr(0, colon), member.substr(colon + 1), out, depth + 1);
            if (!r) return r;
        }
        return ok();
    }

    auto e = manifest.permissions.find(identifier);
    if (e == manifest.permissions.end()) {
        return Error("permission " + manifest_key + ":" + identifier + " not found");
    }
    const PermissionEntry& entry = e->second;
    const std::string ns = namespace_of(manifest_key);
    // For manifest "core:window" and command "close" the key is "plugin:window|close"; duplicates
    // reached twice are kept twice.
    for (const auto& c : entry.allow_commands) out.allowed.push_back("plugin:" + ns + "|" + c);
    for (const auto& c : entry.deny_commands) out.denied.push_back("plugin:" + ns + "|" + c);
    if (entry.allow_commands.empty() && entry.deny_commands.empty()) {
        // Scopes count only for entries with no commands. Such an entry leaves a list pair under
        // its namespace even when it carries no scopes, in which case the pair is empty.
        auto& lists = out.global_scopes[ns];
        if (entry.allow_scope) lists.allow.insert(lists.allow.end(), entry.allow_scope->begin(), entry.allow_scope->end());
        if (entry.deny_scope) lists.deny.insert(lists.deny.end(), entry.deny_scope->begin(), entry.deny_scope->end());
    }
    return ok();
}

}  // namespace tolvan::platform::shell
