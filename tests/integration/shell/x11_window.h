// Finds the top-level windows of a process on the X display and tells whether
// what they show is more than a blank rectangle.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvan::test {

struct XWindowInfo {
    unsigned long id = 0;
    std::string title;
    int width = 0;
    int height = 0;
    bool viewable = false;
};

class XDisplay {
public:
    XDisplay();  // the display of $DISPLAY
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;
    bool ok() const { return display_ != nullptr; }

    // The top-level windows whose _NET_WM_PID is `pid`.
    std::vector<XWindowInfo> windows_of(pid_t pid);
    std::optional<XWindowInfo> window_titled(pid_t pid, const std::string& title);

    // A screenshot of the window's content: how many pixels have each colour
    // (0xRRGGBB).
    struct Shot {
        std::map<std::uint32_t, std::size_t> counts;
        std::size_t pixels = 0;
        std::size_t colours() const { return counts.size(); }
        std::uint32_t dominant() const;
        double dominant_share() const;
        std::size_t count(std::uint32_t rgb) const;
    };
    std::optional<Shot> screenshot(unsigned long window);

    // Asks the window to close, as a window manager's close button does.
    void close(unsigned long window);
    // Takes the window off the screen, as a window manager hiding it would.
    void unmap(unsigned long window);

private:
    void* display_ = nullptr;
};

}  // namespace tolvan::test
