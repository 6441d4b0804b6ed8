// A writer slot holding a fresh capture writer for `path`, for tests that feed
// blocks to it directly; a writer that cannot be made fails the test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "capture/writer.h"

namespace tolvan::test {

std::shared_ptr<capture::WriterSlot> slot_with_writer(const std::filesystem::path& path, std::uint32_t rate,
                                                      std::uint16_t channels);

}  // namespace tolvan::test
