// Shared state kept by the application, one value per type. Commands and
// tasks look their state up here; it lives as long as the program.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace tolvan::platform::shell {

class StateRegistry {
public:
    // Keeps `value` as the one value of type T. When one is kept already the
    // new value is dropped and false is returned.
    template <typename T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        return values_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
    }

    // The value of type T, or nullptr when none is kept.
    template <typename T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        if (it == values_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace tolvan::platform::shell
