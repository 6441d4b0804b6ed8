// The desktop's tray host for a scenario, kept answering while the test waits
// on other things: the program registers its tray icon with a blocking D-Bus
// call at start, so a watcher that only answers while the test pumps its main
// loop would hold the program up. A thread of its own runs the default main
// context and owns the watcher; the test's calls are carried out there.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "integration/shell/tray_host.h"

namespace tolvan::e2e {

class ServicedTray {
public:
    ServicedTray();
    ~ServicedTray();
    ServicedTray(const ServicedTray&) = delete;
    ServicedTray& operator=(const ServicedTray&) = delete;

    bool ok();
    bool wait_for_item(pid_t pid, std::chrono::milliseconds timeout);
    std::vector<test::TrayMenuEntry> menu();
    bool click(int id);

private:
    // Runs `f` on the tray's thread and waits for it.
    void run(std::function<void()> f);

    std::unique_ptr<test::TrayHost> host_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tolvan::e2e
