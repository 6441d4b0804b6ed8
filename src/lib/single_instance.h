// One running copy per data folder. The first copy holds an exclusive lock on
// a file in the data folder for its whole life and listens on a socket there;
// a second copy asks the first to show its main window and ends. Both the
// lock and the socket are closed on exec, so a restarted program takes them
// afresh.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "util/error.h"

namespace tolvan::lib {

enum class InstanceRole {
    first,      // this copy holds the lock
    second,     // another copy holds it
    unguarded,  // the lock could not be taken; this copy runs without it
};

struct InstanceClaim {
    InstanceRole role = InstanceRole::unguarded;
    std::string problem;  // why the copy is unguarded
};

// "instance.lock" and "instance.sock" in the data folder.
std::filesystem::path instance_lock_path(const std::filesystem::path& data_dir);
std::filesystem::path instance_socket_path(const std::filesystem::path& data_dir);

// Creates the data folder (0700) when missing and tries the lock. The lock is
// held until the process ends.
InstanceClaim claim_instance(const std::filesystem::path& data_dir);

// First copy: answers other copies on the socket; `on_show` runs on the
// listening thread for each request to show the main window.
Result<void> listen_for_other_copies(const std::filesystem::path& data_dir, std::function<void()> on_show);

// Second copy: asks the first to show its main window and waits for its
// answer, at most `wait` (the first copy may still be starting).
Result<void> ask_first_copy_to_show(const std::filesystem::path& data_dir, std::chrono::milliseconds wait);

}  // namespace tolvan::lib
