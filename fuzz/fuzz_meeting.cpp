// The meeting-record reader on any bytes: it must never crash, whatever it
// accepts must survive both written forms unchanged, and the JSON writer must
// give back text that reads as the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "meeting/store.h"
#include "util/json.h"

using namespace tolvan;

namespace {

void check_json_round_trip(std::string_view text) {
    auto record = util::json::parse_record(text);
    if (!record) {
        return;
    }
    const std::string compact = util::json::write_compact(*record);
    auto again = util::json::parse_record(compact);
    if (!again || util::json::write_compact(*again) != compact) {
        std::abort();
    }
    auto pretty = util::json::parse_record(util::json::write_pretty(*record));
    if (!pretty || util::json::write_compact(*pretty) != compact) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_json_round_trip(text);
    auto meeting = meeting::read_local_meeting(text);
    if (!meeting) {
        return 0;
    }
    for (const std::string& form :
         {meeting::write_meeting_file(*meeting), meeting::write_meeting_compact(*meeting)}) {
        auto reread = meeting::read_local_meeting(form);
        if (!reread || !(*reread == *meeting)) {
            std::abort();
        }
    }
    (void)util::json::write_compact(meeting::meeting_to_json_value(*meeting));
    return 0;
}
