/*
 * Handles the network_log page command: it reads an optional limit from the arguments and returns
 * that many of the log's last lines as a JSON array.
 */
#include "netlog/log_command.h"

#include "netlog/network_log.h"

namespace tolvan::netlog {

Result<util::json::Record> network_log(state::AppState& app, const util::json::Value& args) {
    std::uint64_t limit = kDefaultLogLimit;
    // Arguments that are not an object, or a limit that is missing or null, leave the default of
    // 200.
    if (args.is_object()) {
        auto it = args.find("limit");
        if (it != args.end() && !it->is_null()) {
            const auto& v = *it;
            std::optional<Error> wrong;
            if (v.is_number_unsigned()) {
                limit = v.get<std::uint64_t>();
            } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
                limit = static_cast<std::uint64_t>(v.get<std::int64_t>());
            } else if (v.is_number_integer()) {
                wrong = Error("invalid value: " + util::json::unexpected_text(v) + ", expected u64");
            } else {
                wrong = util::json::invalid_type(v, "u64");
            }
            if (wrong) return Error("invalid args `limit` for command `network_log`: " + wrong->message());
        }
    }
    util::json::Record lines = util::json::Record::array();
    for (auto& line : read_network_log(app.net_log.path, limit)) lines.push_back(std::move(line));
    return lines;
}

}  // namespace tolvan::netlog
