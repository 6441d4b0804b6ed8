// The one secret item the program keeps in the user's keyring: the sign-in
// tokens. The rest of the program sees only this interface; the Secret Service
// implementation and an in-memory one for tests stand behind it.
//
// Every call may block (a D-Bus round trip, an unlock prompt shown to the user),
// so callers make them on the blocking pool, never on the GTK thread; the one
// exception is the read at start.
#pragma once

#include <optional>
#include <string>

#include "util/error.h"

namespace tolvan::platform::secrets {

class Store {
public:
    virtual ~Store() = default;

    // The stored text, none when there is no item. A locked keyring that is not
    // unlocked answers none as well; an error means the keyring could not be asked.
    virtual Result<std::optional<std::string>> read() = 0;

    // Stores the text as the one item, replacing the previous one. The error's
    // text is the keyring's own.
    virtual Result<void> write(const std::string& secret) = 0;

    // Removes the item. Finding none is not an error; failing to ask the keyring is.
    virtual Result<void> remove() = 0;
};

}  // namespace tolvan::platform::secrets
