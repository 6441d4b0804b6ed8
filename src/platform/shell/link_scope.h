// The link opener's scope: which links it may open, and with which program.
// Allowed are the links that an allow entry matches and no deny entry does;
// everything else is refused with "Not allowed to open url {url}".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/shell/authority.h"
#include "util/error.h"

namespace tolvan::platform::shell {

// One entry of the opener's scope: a pattern over the whole link text ("*"
// is any run of characters, "/" included) and the program a link may be
// opened with (none: only calls that name no program).
struct LinkScopeEntry {
    GlobPattern url;
    std::optional<std::string> app;

    // From a scope value {"url": "<pattern>"} (with an optional "app" text).
    static Result<LinkScopeEntry> from_scope_value(const ScopeValue& value);

    bool admits(const std::string& link, const std::optional<std::string>& program) const;
};

// The refusal: "Not allowed to open url {url}" and " with {program}" when a
// program was named.
std::string not_allowed_to_open_text(const std::string& url, const std::optional<std::string>& program);

// Checks a link against scope entries: a deny match refuses, an allow match
// lets it through, anything else is refused.
Result<void> check_link(const ScopeEntries<LinkScopeEntry>& scope, const std::string& url,
                        const std::optional<std::string>& program = std::nullopt);

// Checks a link against the opener's scope of the authority: its global scope
// and the command scopes of the grants that let the open_url call through.
Result<void> check_link(const CommandAuthority& authority, const std::vector<CommandGrant>& grants,
                        const std::string& url, const std::optional<std::string>& program = std::nullopt);

}  // namespace tolvan::platform::shell
