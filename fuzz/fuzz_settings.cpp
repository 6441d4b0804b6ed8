// The settings reader on any bytes: it must never crash, and whatever it
// accepts must be written and read back to the same settings.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "state/settings.h"
#include "util/json.h"

using namespace tolvan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = util::json::parse_value(text);
    if (!value) {
        return 0;
    }
    auto settings = state::settings_from_json(*value);
    if (!settings) {
        return 0;
    }
    const std::string file = util::json::write_pretty(state::settings_to_record(*settings));
    auto again = util::json::parse_value(file);
    if (!again) {
        std::abort();
    }
    auto reread = state::settings_from_json(*again);
    if (!reread || !(*reread == *settings)) {
        std::abort();
    }
    return 0;
}
