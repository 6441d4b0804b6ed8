/*
 * Decides whether the link opener may open a link, and with which program, from allow and deny
 * entries. Entries are read from scope values, and each pairs a URL pattern with an optional
 * program name. The authority-based check gathers the opener's global scope and adds the command
 * scopes of the given grants. It then applies the plain check, where deny wins over allow and no
 * match refuses.
 */
#include "platform/shell/link_scope.h"

namespace tolvan::platform::shell {

Result<LinkScopeEntry> LinkScopeEntry::from_scope_value(const ScopeValue& value) {
    if (!value.is_object() || !value.contains("url") || !value.at("url").is_string()) {
        return Error("an opener scope entry needs a \"url\" text");
    }
    auto pattern = GlobPattern::compile(value.at("url").get<std::string>());
    if (!pattern) return pattern.error();
    LinkScopeEntry e{std::move(*pattern), std::nullopt};
    // Without "app" the entry keeps nullopt and then admits only calls that name no program.
    if (value.contains("app")) {
        if (!value.at("app").is_string()) return Error("the \"app\" of an opener scope entry must be a text");
        e.app = value.at("app").get<std::string>();
    }
    return e;
}

bool LinkScopeEntry::admits(const std::string& link, const std::optional<std::string>& program) const {
    // The optionals must match exactly. An entry with app "firefox" admits only calls naming
    // "firefox", and an entry without app admits no call that names one.
    return url.matches(link) && app == program;
}

std::string not_allowed_to_open_text(const std::string& url, const std::optional<std::string>& program) {
    std::string text = "Not allowed to open url " + url;
    if (program) text += " with " + *program;
    return text;
}

Result<void> check_link(const ScopeEntries<LinkScopeEntry>& scope, const std::string& url,
                        const std::optional<std::string>& program) {
    // Deny entries are checked first, so a link matched by both lists is refused.
    for (const auto& e : scope.deny) {
        if (e.admits(url, program)) return Error(not_allowed_to_open_text(url, program));
    }
    for (const auto& e : scope.allow) {
        if (e.admits(url, program)) return ok();
    }
    // No match at all is refused, so an empty scope refuses every link.
    return Error(not_allowed_to_open_text(url, program));
}

Result<void> check_link(const CommandAuthority& authority, const std::vector<CommandGrant>& grants,
                        const std::string& url, const std::optional<std::string>& program) {
    auto global = authority.global_scope_for<LinkScopeEntry>("opener");
    if (!global) return global.error();
    // A copy, so appending the grants' entries leaves the authority's global scope unchanged.
    ScopeEntries<LinkScopeEntry> scope = **global;
    for (const auto& g : grants) {
        // Grants without a command scope add nothing.
        if (!g.scope_id) continue;
        ScopeLists lists = authority.command_scope(*g.scope_id);
        for (const auto& v : lists.allow) {
            auto e = LinkScopeEntry::from_scope_value(v);
            // One malformed entry fails the whole check rather than being skipped.
            if (!e) return e.error();
            scope.allow.push_back(std::move(*e));
        }
        for (const auto& v : lists.deny) {
            auto e = LinkScopeEntry::from_scope_value(v);
            if (!e) return e.error();
            scope.deny.push_back(std::move(*e));
        }
    }
    return check_link(scope, url, program);
}

}  // namespace tolvan::platform::shell
