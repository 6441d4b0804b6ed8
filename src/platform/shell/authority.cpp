/*
 * Builds the command authority once from compiled tables: each allowed or denied command gets one
 * grant from its capability's window and webview patterns, and each namespace gets its allow and
 * deny scope values. A call is refused when a denying grant matches the caller's origin. Otherwise
 * the allowing grants that match both the origin and the calling window or webview are kept.
 * check_call decides whether having no grants is a refusal or an empty pass.
 */
#include "platform/shell/authority.h"

#include <cstdlib>
#include <cstdio>

#include "platform/shell/authority_data.h"

namespace tolvan::platform::shell {

namespace {

GlobPattern compiled(std::string_view pattern) {
    auto p = GlobPattern::compile(pattern);
    if (!p) {
        // The patterns are constants of this program: a bad one is a build fault.
        std::fprintf(stderr, "command authority: %s\n", p.error().full_text().c_str());
        std::abort();
    }
    return std::move(*p);
}

CommandGrant grant_of(const data::CapabilityData& cap) {
    CommandGrant g;
    // The grant's scope_id stays unset, so command_scope is not reached through these grants.
    for (auto w : cap.windows) g.windows.push_back(compiled(w));
    for (auto w : cap.webviews) g.webviews.push_back(compiled(w));
    // Only the local flag is copied and context.url stays empty, so a grant with local false
    // matches no origin, because a remote match needs a url pattern.
    g.context.local = cap.local;
    return g;
}

std::vector<ScopeValue> scope_values(std::span<const data::ScopeMemberData> members) {
    std::vector<ScopeValue> out;
    for (const auto& m : members) {
        // Each member becomes an object with one key: members a="x" and b="y" give
        // [{"a":"x"},{"b":"y"}], not one object holding both keys.
        ScopeValue v = ScopeValue::object();
        v[std::string(m.key)] = std::string(m.value);
        out.push_back(std::move(v));
    }
    return out;
}

bool any_matches(const std::vector<GlobPattern>& patterns, const std::string& label) {
    for (const auto& p : patterns) {
        if (p.matches(label)) return true;
    }
    return false;
}

}  // namespace

std::string not_allowed_by_acl_text(const std::string& cmd) { return "Command " + cmd + " not allowed by ACL"; }

bool GrantContext::matches(const CallerOrigin& origin) const {
    // A local grant matches only calls from the own page, whatever their url. A remote grant needs
    // a non-local origin whose url matches its pattern.
    if (local) return origin.local;
    return !origin.local && url && url->matches(origin.url);
}

std::shared_ptr<CommandAuthority> CommandAuthority::create() {
    std::shared_ptr<CommandAuthority> a(new CommandAuthority());
    a->catalogue_ = PermissionCatalogue::create();
    for (const auto& c : data::allowed_commands()) {
        // emplace keeps the first entry for a key, so a command listed twice keeps only its first
        // grant.
        a->allowed_.emplace(std::string(c.key), std::vector<CommandGrant>{grant_of(*c.capability)});
    }
    for (const auto& c : data::denied_commands()) {
        a->denied_.emplace(std::string(c.key), std::vector<CommandGrant>{grant_of(*c.capability)});
    }
    for (const auto& s : data::global_scopes()) {
        a->global_scopes_.emplace(std::string(s.ns), ScopeLists{scope_values(s.allow), scope_values(s.deny)});
    }
    // With this false, check_call lets the program's own commands through from its own page even
    // without a grant.
    a->check_own_commands_ = false;
    return a;
}

std::optional<std::vector<CommandGrant>> CommandAuthority::authorize_call(const std::string& cmd,
                                                                          const std::string& window,
                                                                          const std::string& webview,
                                                                          const CallerOrigin& origin) const {
    std::lock_guard lock(mu_);
    // Denial is checked first and outranks any allowing grant; only the origin is compared, never
    // the window or webview patterns.
    if (auto d = denied_.find(cmd); d != denied_.end()) {
        for (const auto& g : d->second) {
            if (g.context.matches(origin)) return std::nullopt;
        }
    }
    auto a = allowed_.find(cmd);
    if (a == allowed_.end()) return std::nullopt;
    std::vector<CommandGrant> retained;
    for (const auto& g : a->second) {
        if (!g.context.matches(origin)) continue;
        // Either pattern list suffices: window "main" against a window pattern "main" keeps the
        // grant even when no webview pattern matches.
        if (any_matches(g.webviews, webview) || any_matches(g.windows, window)) retained.push_back(g);
    }
    if (retained.empty()) return std::nullopt;
    return retained;
}

Result<std::vector<CommandGrant>> CommandAuthority::check_call(const std::string& cmd, const std::string& window,
                                                               const std::string& webview,
                                                               const CallerOrigin& origin) const {
    auto grants = authorize_call(cmd, window, webview, origin);
    // rfind at position 0 is a prefix test: "plugin:window|show" counts as a shell command, while
    // "plugin" without the colon does not.
    const bool shell_command = cmd.rfind("plugin:", 0) == 0;
    if (shell_command || !origin.local || check_own_commands_) {
        if (!grants) return Error(not_allowed_by_acl_text(cmd));
        return std::move(*grants);
    }
    // The program's own command from its own page never fails here; it gets its matching grants,
    // or an empty list when there are none.
    return grants ? std::move(*grants) : std::vector<CommandGrant>{};
}

ScopeLists CommandAuthority::command_scope(std::uint64_t scope_id) const {
    std::lock_guard lock(mu_);
    auto it = command_scopes_.find(scope_id);
    // The lists are copied under the lock. An unknown id gives two empty lists, and nothing in
    // this file fills command_scopes_.
    return it == command_scopes_.end() ? ScopeLists{} : it->second;
}

}  // namespace tolvan::platform::shell
