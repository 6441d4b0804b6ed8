// The user's records on disk: folders only the user can enter (0700), files only
// the user can read (0600), and files replaced whole so that a crash in the
// middle of a write never leaves half a record or loses the old one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tolvan::util {

// Creates the folder and every missing parent with permissions 0700. A folder
// that exists already is left as it is. The error text is the operating
// system's description of the failure.
Result<void> create_private_dirs(const std::filesystem::path& dir);

// Replaces the file with `bytes`: they go to a new temporary file (0600) in the
// same folder, which is flushed to the disk and then renamed over the old file.
// Until the rename the old file is untouched; on failure the temporary file is
// removed and the error (the operating system's description) returned.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The whole content of a regular file. Anything else (a folder, a FIFO that
// would block the reader, a device) is refused without reading from it.
Result<std::string> read_regular_file(const std::filesystem::path& path);

// The operating system's description of an errno value ("Permission denied").
std::string os_error_text(int error_number);

}  // namespace tolvan::util
