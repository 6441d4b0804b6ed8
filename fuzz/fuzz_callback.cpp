// The sign-in callback's reading of a request target on any bytes: it must
// never crash, decoded keys and values are always UTF-8, and nothing but a
// request carrying the expected state ends an attempt.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auth/callback.h"
#include "util/text.h"
#include "util/url.h"

using namespace tolvan;

namespace {
constexpr std::string_view kState = "AbCdEfGhIjKlMnOpQrStUv";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view target(reinterpret_cast<const char*>(data), size);

    for (const auto& [key, value] : util::parse_form_urlencoded(target)) {
        if (!util::is_valid_utf8(key) || !util::is_valid_utf8(value)) std::abort();
    }

    const auth::CallbackStep step = auth::decide_callback(target, kState);
    if (step.outcome != auth::CallbackStep::Outcome::Wait) {
        auto url = util::parse_url("http://127.0.0.1" + std::string(target));
        if (!url || url->path != "/callback") std::abort();
        auto state = auth::query_param(*url, "state");
        if (!state || *state != kState) std::abort();
    }
    if (step.outcome == auth::CallbackStep::Outcome::Code &&
        step.answer != auth::CallbackStep::Answer::Page) {
        std::abort();
    }
    return 0;
}
