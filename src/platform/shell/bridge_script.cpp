#include "platform/shell/bridge_script.h"

namespace tolvan::platform::shell {

namespace {

// Invalid UTF-8 in a text is replaced rather than thrown on.
std::string dump(const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

const std::string& bridge_script() {
    static const std::string script = R"JS((function () {
  'use strict';
  if (window.__TOLVAN__) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tolvan;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var handlers = new Map();
  var nextId = 1;

  function invoke(cmd, args) {
    var text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return Promise.resolve(post(text)).then(function (answer) {
      var r = JSON.parse(answer);
      if (Object.prototype.hasOwnProperty.call(r, 'err')) throw r.err;
      return r.ok;
    });
  }

  function listen(event, handler) {
    var id = nextId++;
    handlers.set(id, { event: String(event), handler: handler });
    return invoke('plugin:event|listen', { event: String(event), handler: id });
  }

  function emit(event, payload) {
    handlers.forEach(function (entry, id) {
      if (entry.event !== event) return;
      try {
        entry.handler({ event: event, id: id, payload: payload });
      } catch (e) {
        console.error(e);
      }
    });
  }

  Object.defineProperty(window, '__TOLVAN__', {
    value: Object.freeze({ invoke: invoke, listen: listen, __emit: emit }),
    writable: false,
    enumerable: false,
    configurable: false
  });
})();
)JS";
    return script;
}

std::string emit_script(const std::string& event, const nlohmann::json& payload) {
    return "window.__TOLVAN__ && window.__TOLVAN__.__emit(" + dump(nlohmann::json(event)) + ", " + dump(payload) +
           ");";
}

std::string reply_text(bool ok, const nlohmann::json& value_or_text) {
    nlohmann::json r = nlohmann::json::object();
    r[ok ? "ok" : "err"] = value_or_text;
    return dump(r);
}

}  // namespace tolvan::platform::shell
