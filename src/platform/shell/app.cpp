/*
 * Window forwards each operation to its App by label. App checks a label against one character
 * rule before asking the shell to open a window, and event names use the same rule.
 */
#include "platform/shell/app.h"

namespace tolvan::platform::shell {

Result<void> Window::show() const { return app_->show_window(label_); }
Result<void> Window::unminimize() const { return app_->unminimize_window(label_); }
Result<void> Window::set_focus() const { return app_->focus_window(label_); }

std::optional<Window> App::get_window(const std::string& label) {
    // Only a label the shell reports as open yields a Window.
    if (!has_window(label)) return std::nullopt;
    return Window(*this, label);
}

Result<Window> App::create_window(const WindowSpec& spec) {
    if (!is_valid_window_label(spec.label)) {
        return Error("window labels may only hold letters, digits, \"-\", \"/\", \":\" and \"_\", got `" +
                     spec.label + "`");
    }
    // The label is checked first, so an invalid label never reaches open_window; an open_window
    // failure is passed through unchanged.
    if (auto r = open_window(spec); !r) return r.error();
    return Window(*this, spec.label);
}

namespace {

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
}

bool is_name(const std::string& s) {
    // "a-b/c:d_1" passes; "" and "a b" fail, and so does every byte outside the ASCII ranges.
    if (s.empty()) return false;
    for (char c : s) {
        if (!is_name_char(c)) return false;
    }
    return true;
}

}  // namespace

bool is_valid_window_label(const std::string& label) { return is_name(label); }
bool is_valid_event_name(const std::string& event) { return is_name(event); }

}  // namespace tolvan::platform::shell
