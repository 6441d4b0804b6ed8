// A keyring item held in memory, for tests. Switches make each call fail the
// way a real keyring does: a locked keyring reads as no item and refuses
// writes, a missing Secret Service fails everything. Safe to use from several
// threads.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/secrets/store.h"

namespace tolvan::platform::secrets {

class MemoryStore final : public Store {
public:
    MemoryStore() = default;
    explicit MemoryStore(std::string item);

    Result<std::optional<std::string>> read() override;
    Result<void> write(const std::string& secret) override;
    Result<void> remove() override;

    // Each failure switch holds the error text the call returns; none lets the
    // call through. A failing call changes nothing.
    void set_read_error(std::optional<std::string> text);
    void set_write_error(std::optional<std::string> text);
    void set_remove_error(std::optional<std::string> text);
    // The item is out of reach, as in a locked keyring that stays locked: reads
    // find nothing and removal removes nothing, both without an error.
    void set_hidden(bool hidden);

    // A locked keyring: reads find nothing, writes fail, removal does nothing.
    void simulate_locked();
    // No Secret Service on the bus: every call fails.
    void simulate_no_service();
    // Back to a working keyring (the item is kept).
    void clear_failures();

    // What is stored now, bypassing the switches.
    std::optional<std::string> item() const;
    // How many writes and removals succeeded.
    int write_count() const;
    int remove_count() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> item_;
    std::optional<std::string> read_error_;
    std::optional<std::string> write_error_;
    std::optional<std::string> remove_error_;
    bool hidden_ = false;
    int writes_ = 0;
    int removals_ = 0;
};

}  // namespace tolvan::platform::secrets
