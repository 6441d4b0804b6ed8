/*
 * Creates a capture writer for the path and, only when that succeeds, puts it into a new slot. The
 * slot is returned either way, so the test records the failure through EXPECT_TRUE and carries on.
 */
#include "support/writer_slot.h"

#include <gtest/gtest.h>

#include <utility>

namespace tolvan::test {

std::shared_ptr<capture::WriterSlot> slot_with_writer(const std::filesystem::path& path, std::uint32_t rate,
                                                      std::uint16_t channels) {
    auto w = capture::CaptureWriter::create(path, rate, channels);
    EXPECT_TRUE(w.ok()) << (w.ok() ? "" : w.error().full_text());
    auto slot = capture::writer_slot();
    if (w.ok()) slot->put(std::move(w).value());
    return slot;
}

}  // namespace tolvan::test
