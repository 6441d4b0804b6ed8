// Who is signed in, read from the claims of the access token's payload on every
// use and never stored. Neither the token's signature nor its expiry is checked
// here: whether the token is usable is the services' decision.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvan::state {

struct Identity {
    std::string zuno_id;                  // claim zunoId, else sub
    std::optional<std::string> email;     // claim email
    std::optional<std::string> name;      // claim displayName, else name
    std::optional<std::string> org_slug;  // claim orgSlug

    bool operator==(const Identity&) const = default;
};

// The identity in the access token's payload (its second dot-separated piece,
// base64url with any trailing "=" removed), or none when the token has no
// payload, it does not decode to a JSON object, or neither zunoId nor sub is
// a text.
std::optional<Identity> identity_from_access_token(std::string_view access_token);

// {"email":…,"name":…,"orgSlug":…,"zunoId":…}, absent values as null.
nlohmann::json identity_to_json(const Identity& identity);

}  // namespace tolvan::state
