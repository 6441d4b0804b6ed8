// A minimal StatusNotifierWatcher on the session bus, as a desktop's tray
// host provides, so a tray icon registers and its menu can be read and
// clicked through com.canonical.dbusmenu.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tolvan::test {

struct TrayMenuEntry {
    int id = 0;
    std::string label;
    std::string type;  // "" for a normal item, "separator"
    bool enabled = true;
    bool visible = true;
};

class TrayHost {
public:
    TrayHost();  // owns org.kde.StatusNotifierWatcher (fails the test when it cannot)
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;
    bool ok() const { return owned_; }

    // Waits until the process `pid` has registered an item.
    bool wait_for_item(pid_t pid, std::chrono::milliseconds timeout);
    // A string property of the registered item (org.kde.StatusNotifierItem).
    std::optional<std::string> item_property(const std::string& name);
    // The top level of the item's menu.
    std::vector<TrayMenuEntry> menu();
    // Sends "clicked" for a menu entry.
    bool click(int id);

    // Used by the D-Bus callbacks.
    void on_register(const std::string& sender, const std::string& service);
    void on_acquired() { owned_ = true; }
    void on_lost() { lost_ = true; }

private:
    void* connection_ = nullptr;
    void* node_ = nullptr;
    unsigned registration_ = 0;
    unsigned owner_ = 0;
    bool owned_ = false;
    bool lost_ = false;
    struct Item {
        std::string sender;
        std::string service;
    };
    std::vector<Item> registered_;
    std::string bus_name_;
    std::string object_path_;
};

}  // namespace tolvan::test
