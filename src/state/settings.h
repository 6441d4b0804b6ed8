// The user's settings and the transcription mode, their JSON forms and
// settings.json in the data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/json.h"

namespace tolvan::state {

// The transcription mode. Private: on the computer, the audio never leaves it.
// Standard: by Corvath's transcription service.
enum class Mode { Private, Standard };

// "private" or "standard".
std::string_view mode_text(Mode mode);
// The mode of exactly "private" or "standard" (letter case included), else none.
std::optional<Mode> mode_from_text(std::string_view text);

// Members in the order of settings.json. Values are stored as given; each user
// of a value deals with the ones it cannot use (a negative lead time, say).
struct Settings {
    Mode mode = Mode::Private;
    std::string local_model = "base.en";
    std::string language = "en";
    bool auto_start = true;
    std::int64_t lead_minutes = 1;
    bool keep_audio = false;

    bool operator==(const Settings&) const = default;
};

inline constexpr std::string_view kSettingsFileName = "settings.json";

Settings default_settings();

// Reads settings from a JSON value: an object by key ("mode", "localModel",
// "language", "autoStart", "leadMinutes", "keepAudio"; other keys ignored,
// missing ones at their defaults) or an array of up to six values in that order
// (missing trailing ones at their defaults). Any value of the wrong type, and any
// other kind of JSON value, is an error whose text says why.
Result<Settings> settings_from_json(const util::json::Value& value);
Result<Settings> settings_from_json(const util::json::Record& value);

// settings.json in the data folder, or the defaults as a whole when the file is
// missing, unreadable, not strict JSON or holds any unusable value.
Settings read_settings_file(const std::filesystem::path& data_dir);

// The six members in their declared order (the form of settings.json).
util::json::Record settings_to_record(const Settings& settings);
// The same six members as a free value (keys in byte order), as get_state reports them.
util::json::Value settings_to_json_value(const Settings& settings);

// Writes settings.json into the data folder (created 0700 with its parents when
// missing): the pretty form, eight lines, no line break at the end, file mode
// 0600, replacing the old file only once the new one is complete on disk. The
// error text is the operating system's description of the failure.
Result<void> save_settings_file(const std::filesystem::path& data_dir, const Settings& settings);

}  // namespace tolvan::state
