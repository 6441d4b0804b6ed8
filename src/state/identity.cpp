/*
 * Reads who is signed in from an access token without checking it. It takes the text between the
 * token's first and second dots, decodes it as base64url and parses it as a JSON object. It then
 * reads text claims from that object, using a fallback claim where the first one is missing.
 * identity_to_json turns the result back into an object with null for each absent value.
 */
#include "state/identity.h"

#include "util/encoding.h"
#include "util/json.h"

namespace tolvan::state {

namespace {

// A claim that is present but not a JSON string (a number, say) counts as absent, so it can still
// fall through to the fallback claim.
std::optional<std::string> text_claim(const nlohmann::json& claims, const char* name) {
    auto it = claims.find(name);
    if (it == claims.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::optional<Identity> identity_from_access_token(std::string_view access_token) {
    const std::size_t first_dot = access_token.find('.');
    if (first_dot == std::string_view::npos) return std::nullopt;
    std::string_view payload = access_token.substr(first_dot + 1);
    const std::size_t second_dot = payload.find('.');
    // With no second dot, everything after the first dot is the payload: both "h.p.s" and "h.p"
    // give "p".
    if (second_dot != std::string_view::npos) payload = payload.substr(0, second_dot);
    while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);

    // Padding has already been trimmed, so both padded and unpadded payloads decode.
    const auto bytes = util::base64url_decode(payload);
    if (!bytes) return std::nullopt;
    auto parsed = util::json::parse_value(*bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nlohmann::json& claims = *parsed;

    auto zuno_id = text_claim(claims, "zunoId");
    // The fallback to sub is used only when zunoId is missing or not text.
    if (!zuno_id) zuno_id = text_claim(claims, "sub");
    if (!zuno_id) return std::nullopt;

    Identity identity;
    identity.zuno_id = std::move(*zuno_id);
    identity.email = text_claim(claims, "email");
    identity.name = text_claim(claims, "displayName");
    if (!identity.name) identity.name = text_claim(claims, "name");
    identity.org_slug = text_claim(claims, "orgSlug");
    return identity;
}

nlohmann::json identity_to_json(const Identity& identity) {
    // Maps none to a JSON null, so every key is always present in the output.
    auto optional = [](const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); };
    nlohmann::json out = nlohmann::json::object();
    out["zunoId"] = identity.zuno_id;
    out["email"] = optional(identity.email);
    out["name"] = optional(identity.name);
    out["orgSlug"] = optional(identity.org_slug);
    return out;
}

}  // namespace tolvan::state
