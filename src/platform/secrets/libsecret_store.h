// The item on the desktop's Secret Service (gnome-keyring, KWallet, ...),
// reached through libsecret, in the default collection. It is identified by
// two attributes, `service` and `account`, the way a generic password is.
// There is no fallback: without a Secret Service nothing is stored.
#pragma once

#include <string>

#include "platform/secrets/store.h"

namespace tolvan::platform::secrets {

class LibsecretStore final : public Store {
public:
    // `label` is what keyring managers show for the item.
    LibsecretStore(std::string service, std::string account, std::string label);

    Result<std::optional<std::string>> read() override;
    Result<void> write(const std::string& secret) override;
    Result<void> remove() override;

private:
    std::string service_;
    std::string account_;
    std::string label_;
};

}  // namespace tolvan::platform::secrets
