// The command authority: which commands a page may call through the shell.
// It is the application's one capability (the window "main", its own pages)
// resolved into a table of allowed shell commands and the opener's link
// scope, built once at start from compiled data. Every page call passes
// check_call before it runs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/shell/glob_pattern.h"
#include "platform/shell/permission_catalogue.h"
#include "util/error.h"

namespace tolvan::platform::shell {

// Where a call comes from: the application's own page (served from the
// embedded page), or a remote page with its address.
struct CallerOrigin {
    bool local = false;
    std::string url;  // the page's address (remote calls)

    static CallerOrigin own_page() { return {true, {}}; }
    static CallerOrigin remote(std::string url) { return {false, std::move(url)}; }
};

// Where a calling page must come from for a grant to apply.
struct GrantContext {
    bool local = true;
    std::optional<GlobPattern> url;  // remote grants: the page address pattern

    bool matches(const CallerOrigin& origin) const;
};

// One resolved grant of one command.
struct CommandGrant {
    std::optional<std::uint64_t> scope_id;
    std::vector<GlobPattern> windows;   // window-label patterns
    std::vector<GlobPattern> webviews;  // webview-label patterns
    GrantContext context;
};

// Scope values turned into a plugin's own entries (see global_scope_for).
template <typename Entry>
struct ScopeEntries {
    std::vector<Entry> allow;
    std::vector<Entry> deny;
};

// "Command {cmd} not allowed by ACL".
std::string not_allowed_by_acl_text(const std::string& cmd);

class CommandAuthority {
public:
    // The application's authority from the compiled data, with the catalogue.
    static std::shared_ptr<CommandAuthority> create();

    // The grants that let a call through (copies, in their order), or none:
    // none when a denying grant matches the origin, or no allowing grant
    // matches the origin and the calling window or webview.
    std::optional<std::vector<CommandGrant>> authorize_call(const std::string& cmd, const std::string& window,
                                                            const std::string& webview,
                                                            const CallerOrigin& origin) const;

    // The call check of every page call. A shell command ("plugin:...") needs
    // a grant; one of the application's own commands runs unchecked from its
    // own page and is refused from any other. A refusal is the error
    // "Command {cmd} not allowed by ACL"; a pass gives the retained grants.
    Result<std::vector<CommandGrant>> check_call(const std::string& cmd, const std::string& window,
                                                 const std::string& webview, const CallerOrigin& origin) const;

    // The global scope values of a namespace turned into the plugin's entries
    // (Entry::from_scope_value(const ScopeValue&) -> Result<Entry>), turned on
    // first use and kept; two empty lists for a namespace without scope.
    template <typename Entry>
    Result<std::shared_ptr<const ScopeEntries<Entry>>> global_scope_for(const std::string& ns) const;

    // The scope lists of a command scope id (none here), empty when unknown.
    ScopeLists command_scope(std::uint64_t scope_id) const;

    const PermissionCatalogue& catalogue() const { return catalogue_; }
    const std::map<std::string, std::vector<CommandGrant>>& allowed() const { return allowed_; }
    const std::map<std::string, std::vector<CommandGrant>>& denied() const { return denied_; }
    const std::map<std::uint64_t, ScopeLists>& command_scopes() const { return command_scopes_; }
    const std::map<std::string, ScopeLists>& global_scopes() const { return global_scopes_; }
    bool check_own_commands() const { return check_own_commands_; }

private:
    CommandAuthority() = default;

    mutable std::mutex mu_;  // one lock over the whole authority
    PermissionCatalogue catalogue_;
    std::map<std::string, std::vector<CommandGrant>> allowed_;
    std::map<std::string, std::vector<CommandGrant>> denied_;
    // Turned global scope entries, one per kind of entry.
    mutable std::map<std::pair<std::string, std::type_index>, std::shared_ptr<const void>> global_entry_store_;
    std::map<std::uint64_t, ScopeLists> command_scopes_;
    std::map<std::string, ScopeLists> global_scopes_;
    bool check_own_commands_ = false;
};

template <typename Entry>
Result<std::shared_ptr<const ScopeEntries<Entry>>> CommandAuthority::global_scope_for(const std::string& ns) const {
    std::lock_guard lock(mu_);
    auto key = std::make_pair(ns, std::type_index(typeid(Entry)));
    if (auto it = global_entry_store_.find(key); it != global_entry_store_.end()) {
        return std::static_pointer_cast<const ScopeEntries<Entry>>(it->second);
    }
    auto entries = std::make_shared<ScopeEntries<Entry>>();
    if (auto it = global_scopes_.find(ns); it != global_scopes_.end()) {
        for (const auto& v : it->second.allow) {
            auto e = Entry::from_scope_value(v);
            if (!e) return e.error();
            entries->allow.push_back(std::move(*e));
        }
        for (const auto& v : it->second.deny) {
            auto e = Entry::from_scope_value(v);
            if (!e) return e.error();
            entries->deny.push_back(std::move(*e));
        }
    }
    std::shared_ptr<const ScopeEntries<Entry>> out = entries;
    global_entry_store_.emplace(key, out);
    return out;
}

}  // namespace tolvan::platform::shell
