/*
 * Converts the user's settings between the Settings struct, JSON values and settings.json. Reading
 * starts from the defaults and overwrites one member per recognised value. read_field maps a
 * position to a member, and kKeys maps each object key to the same position, so positions, keys
 * and the struct's member order must agree. Reading the file turns every failure into the
 * defaults. Saving creates the folder, then writes the record form atomically.
 */
#include "state/settings.h"

#include <limits>

#include "util/private_files.h"

namespace tolvan::state {

namespace {

// Shared by the wrong-type error and the unknown-variant error, so both name the same choices.
constexpr std::string_view kModeExpected = "`private` or `standard`";

template <typename J>
Result<Mode> read_mode(const J& v) {
    if (!v.is_string()) {
        return util::json::invalid_type(v, kModeExpected);
    }
    // A reference is only taken after is_string has passed; on any other type get_ref would throw.
    const auto& text = v.template get_ref<const std::string&>();
    if (auto mode = mode_from_text(text)) {
        return *mode;
    }
    // The user's text is made valid UTF-8 before it goes into the message.
    return Error("unknown variant `" + util::json::to_valid_utf8(text) + "`, expected " +
                 std::string(kModeExpected));
}

template <typename J>
Result<std::string> read_text(const J& v) {
    if (!v.is_string()) {
        return util::json::invalid_type(v, "a string");
    }
    return v.template get<std::string>();
}

template <typename J>
Result<bool> read_bool(const J& v) {
    if (!v.is_boolean()) {
        return util::json::invalid_type(v, "a boolean");
    }
    return v.template get<bool>();
}

// A JSON integer within the signed 64-bit range; a fraction or an exponent form
// is a float to the parser and so refused.
template <typename J>
Result<std::int64_t> read_i64(const J& v) {
    // The unsigned branch must come first because the JSON library keeps non-negative integers as
    // unsigned. For example, 9223372036854775808 passes is_number_unsigned and is refused here,
    // while -5 takes the signed branch below.
    if (v.is_number_unsigned()) {
        const auto u = v.template get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return Error("invalid value: integer `" + std::to_string(u) + "`, expected i64");
        }
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) {
        return v.template get<std::int64_t>();
    }
    return util::json::invalid_type(v, "i64");
}

// Stores one value by its position (0..5) in the declared order.
template <typename J>
Result<void> read_field(Settings& s, std::size_t index, const J& v) {
    // Cases 1 and 2 hold text, 3 and 5 hold booleans, 0 is the mode, and the default case is
    // position 4, leadMinutes. Callers pass only 0..5.
    switch (index) {
    case 0: {
        auto r = read_mode(v);
        if (!r) return r.error();
        s.mode = *r;
        return ok();
    }
    case 1:
    case 2: {
        auto r = read_text(v);
        if (!r) return r.error();
        (index == 1 ? s.local_model : s.language) = std::move(*r);
        return ok();
    }
    case 3:
    case 5: {
        auto r = read_bool(v);
        if (!r) return r.error();
        (index == 3 ? s.auto_start : s.keep_audio) = *r;
        return ok();
    }
    default: {
        auto r = read_i64(v);
        if (!r) return r.error();
        s.lead_minutes = *r;
        return ok();
    }
    }
}

// Each key's position must match read_field's case for that member, so that the object form and
// the array form read the same member.
constexpr std::string_view kKeys[6] = {"mode",        "localModel", "language",
                                       "autoStart",   "leadMinutes", "keepAudio"};

template <typename J>
Result<Settings> read_settings(const J& value) {
    Settings s = default_settings();
    if (value.is_object()) {
        // Unknown keys match nothing in the inner loop and are skipped. The first bad value
        // returns its error, and the members already filled are dropped.
        for (auto it = value.begin(); it != value.end(); ++it) {
            for (std::size_t i = 0; i < 6; ++i) {
                if (it.key() == kKeys[i]) {
                    if (auto r = read_field(s, i, it.value()); !r) {
                        return r.error();
                    }
                    break;
                }
            }
        }
        return s;
    }
    if (value.is_array()) {
        // Seven elements are refused. An empty array gives the defaults, and three elements set
        // mode, localModel and language.
        if (value.size() > 6) {
            return Error("invalid length " + std::to_string(value.size()) +
                         ", expected fewer elements in array");
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto r = read_field(s, i, value[i]); !r) {
                return r.error();
            }
        }
        return s;
    }
    // Any other JSON kind, such as a string or a number, fails with "struct Settings" named as
    // what was expected.
    return util::json::invalid_type(value, "struct Settings");
}

}  // namespace

// Every value other than Standard gives "private".
std::string_view mode_text(Mode mode) { return mode == Mode::Standard ? "standard" : "private"; }

std::optional<Mode> mode_from_text(std::string_view text) {
    if (text == "private") return Mode::Private;
    if (text == "standard") return Mode::Standard;
    return std::nullopt;
}

// The defaults come from Settings' member initializers.
Settings default_settings() { return Settings{}; }

// Both JSON types go through the same template reader, so they accept exactly the same inputs.
Result<Settings> settings_from_json(const util::json::Value& value) { return read_settings(value); }
Result<Settings> settings_from_json(const util::json::Record& value) { return read_settings(value); }

Settings read_settings_file(const std::filesystem::path& data_dir) {
    auto bytes = util::read_regular_file(data_dir / kSettingsFileName);
    if (!bytes) {
        return default_settings();
    }
    auto value = util::json::parse_value(*bytes);
    if (!value) {
        return default_settings();
    }
    auto settings = settings_from_json(*value);
    // One unusable value discards the whole file: no partly read settings are returned.
    return settings ? *settings : default_settings();
}

// The keys are written in the same order as read_settings' array form, and settings_to_json_value
// must be kept in step with this list.
util::json::Record settings_to_record(const Settings& s) {
    util::json::Record r = util::json::Record::object();
    r["mode"] = std::string(mode_text(s.mode));
    r["localModel"] = s.local_model;
    r["language"] = s.language;
    r["autoStart"] = s.auto_start;
    r["leadMinutes"] = s.lead_minutes;
    r["keepAudio"] = s.keep_audio;
    return r;
}

util::json::Value settings_to_json_value(const Settings& s) {
    util::json::Value v = util::json::Value::object();
    v["mode"] = std::string(mode_text(s.mode));
    v["localModel"] = s.local_model;
    v["language"] = s.language;
    v["autoStart"] = s.auto_start;
    v["leadMinutes"] = s.lead_minutes;
    v["keepAudio"] = s.keep_audio;
    return v;
}

Result<void> save_settings_file(const std::filesystem::path& data_dir, const Settings& settings) {
    // If the folder cannot be made, that error is returned and no write is attempted.
    if (auto made = util::create_private_dirs(data_dir); !made) {
        return made;
    }
    return util::write_file_atomically(data_dir / kSettingsFileName,
                                       util::json::write_pretty(settings_to_record(settings)));
}

}  // namespace tolvan::state
