/*
 * Keeps one optional secret in memory behind a mutex and fails each call from its own error
 * switch, set by tests. A hidden flag makes reads find nothing and removals succeed without
 * touching the item. The simulate methods set the switches together to act as a locked keyring or
 * a missing Secret Service.
 */
#include "platform/secrets/memory_store.h"

#include <utility>

namespace tolvan::platform::secrets {

MemoryStore::MemoryStore(std::string item) : item_(std::move(item)) {}

Result<std::optional<std::string>> MemoryStore::read() {
    std::lock_guard lock(mutex_);
    // The error switch wins over the hidden flag; a read that passes both returns a copy of the
    // item, which may itself be none.
    if (read_error_) return Error(*read_error_);
    if (hidden_) return std::optional<std::string>{};
    return item_;
}

Result<void> MemoryStore::write(const std::string& secret) {
    std::lock_guard lock(mutex_);
    // Writes ignore the hidden flag: with it set and no write error, the item is replaced and
    // counted, although reads still find nothing.
    if (write_error_) return Error(*write_error_);
    item_ = secret;
    ++writes_;
    return ok();
}

Result<void> MemoryStore::remove() {
    std::lock_guard lock(mutex_);
    if (remove_error_) return Error(*remove_error_);
    // A hidden removal succeeds but leaves the item and the count unchanged; a visible one is
    // counted even when no item was held.
    if (hidden_) return ok();
    item_.reset();
    ++removals_;
    return ok();
}

void MemoryStore::set_read_error(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    read_error_ = std::move(text);
}

void MemoryStore::set_write_error(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    write_error_ = std::move(text);
}

void MemoryStore::set_remove_error(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    remove_error_ = std::move(text);
}

void MemoryStore::set_hidden(bool hidden) {
    std::lock_guard lock(mutex_);
    hidden_ = hidden;
}

void MemoryStore::simulate_locked() {
    std::lock_guard lock(mutex_);
    read_error_.reset();
    remove_error_.reset();
    hidden_ = true;
    // The read and remove errors are cleared so the lock shows as hidden rather than as an error;
    // only writes fail.
    write_error_ = "Cannot create an item in a locked collection";
}

void MemoryStore::simulate_no_service() {
    std::lock_guard lock(mutex_);
    hidden_ = false;
    read_error_ = "The name org.freedesktop.secrets was not provided by any .service files";
    // All three switches hold the same text, copied from the read switch.
    write_error_ = read_error_;
    remove_error_ = read_error_;
}

void MemoryStore::clear_failures() {
    std::lock_guard lock(mutex_);
    read_error_.reset();
    write_error_.reset();
    remove_error_.reset();
    hidden_ = false;
}

std::optional<std::string> MemoryStore::item() const {
    std::lock_guard lock(mutex_);
    return item_;
}

int MemoryStore::write_count() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

int MemoryStore::remove_count() const {
    std::lock_guard lock(mutex_);
    return removals_;
}

}  // namespace tolvan::platform::secrets
