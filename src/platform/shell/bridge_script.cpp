/*
 * Builds the page-side bridge script and handles both ends of its traffic. A load starts with
 * new_bridge_secret, whose hex text bridge_script splices between kScriptHead and kScriptTail. The
 * page posts each call as JSON text, which read_bridge_message turns into a Call plus the secret
 * it carried, and is_bridge_secret compares that secret with the load's own. The answer goes back
 * as reply_text output for the script's invoke to unpack, while events travel the other way as
 * emit_script text that the page evaluates.
 */
#include "platform/shell/bridge_script.h"

#include <openssl/crypto.h>

#include <utility>
#include <vector>

#include "util/hash.h"

namespace tolvan::platform::shell {

namespace {

// The head stops inside an open JavaScript string literal after `var secret = "`, and the tail
// opens with the closing quote, so the two only form a valid script with the secret between them.
constexpr const char* kScriptHead = R"JS((function () {
  'use strict';
  if (window.__TOLVAN__) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tolvan;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  // Taken now, before any of the page's scripts could replace them.
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var secret = ")JS";

// invoke resolves with the reply's "ok" member, and rejects with its "err" member when the reply
// has one of its own. listen keeps the handler in the page under a local numeric id before asking
// the shell for that event. __emit, reached through emit_script, calls each handler registered for
// the event name.
constexpr const char* kScriptTail = R"JS(";
  var handlers = new Map();
  var nextId = 1;

  function invoke(cmd, args) {
    var text;
    try {
      // The secret is added outside the arguments' own conversion, so no
      // toJSON of theirs ever sees the object that carries it.
      var argsText = stringify(args === undefined || args === null ? {} : args);
      if (argsText === undefined) argsText = '{}';
      text = '{"cmd":' + stringify(String(cmd)) + ',"args":' + argsText + ',"secret":"' + secret + '"}';
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return Promise.resolve(post(text)).then(function (answer) {
      var r = parse(answer);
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

// An empty text passes, since no character fails.
bool is_plain_secret(const std::string& secret) {
    for (char c : secret) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!plain) return false;
    }
    return true;
}

}  // namespace

std::string bridge_script(const std::string& secret) {
    // Written into a string literal of the script: anything but letters and
    // digits could end it early.
    const std::string safe = is_plain_secret(secret) ? secret : std::string();
    return std::string(kScriptHead) + safe + kScriptTail;
}

Result<std::string> new_bridge_secret() {
    // The 32 bytes become 64 hex characters, high nibble first: the byte 0xA7 gives "a7", since
    // 0xA7 >> 4 is 10 and 0xA7 & 0xF is 7.
    auto bytes = util::random_bytes(32);
    if (!bytes) return bytes.error();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes->size() * 2);
    for (unsigned char b : *bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

bool is_bridge_secret(const std::string& expected, const std::optional<std::string>& sent) {
    // The lengths are compared first because CRYPTO_memcmp reads the same count from both sides.
    // With a non-empty expected secret, a missing or empty sent one always fails here.
    if (expected.empty() || !sent || sent->size() != expected.size()) return false;
    return CRYPTO_memcmp(expected.data(), sent->data(), expected.size()) == 0;
}

Result<BridgeMessage> read_bridge_message(std::string_view text) {
    // A repeated key or a value nested too deep inside an argument makes that
    // argument unreadable (the first such fault per argument is the one
    // told); anywhere else it spoils the message.
    std::map<std::string, std::string> unreadable;
    bool spoiled = false;
    // Under "args" the fault is filed under the argument's name: path[1] when it lies deeper, or
    // the key itself when the duplicate sits directly in the args object, so args {"a":1,"a":2}
    // gives unreadable["a"]. emplace keeps the first reason told for each argument.
    auto in_argument = [&](const std::vector<std::string>& path, const std::string& last, std::string reason) {
        if (path.empty() || path[0] != "args") {
            spoiled = true;
            return;
        }
        unreadable.emplace(path.size() >= 2 ? path[1] : last, std::move(reason));
    };
    util::json::LenientObserver observer;
    observer.duplicate_key = [&](const std::vector<std::string>& path, const std::string& key) {
        in_argument(path, key, "duplicate field `" + key + "`");
    };
    observer.too_deep = [&](const std::vector<std::string>& path) {
        // The path ends with the value itself: an argument is at least two down.
        if (path.size() < 2) {
            spoiled = true;
            return;
        }
        in_argument(path, path.back(), util::json::too_deep_text());
    };
    auto parsed = util::json::parse_value_lenient(text, observer);
    if (!parsed || spoiled) return Error(kInvalidCommandMessage);
    nlohmann::json& message = *parsed;
    if (!message.is_object()) return Error(kInvalidCommandMessage);
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return Error(kInvalidCommandMessage);

    BridgeMessage out;
    out.call.cmd = cmd->get<std::string>();
    auto args = message.find("args");
    // Unreadable arguments are attached only when args is an object; an absent or null args leaves
    // the call's args as they were default-made.
    if (args != message.end() && !args->is_null()) {
        if (!args->is_object()) return Error(kInvalidCommandMessage);
        out.call.args = std::move(*args);
        out.call.unreadable_args = std::move(unreadable);
    }
    auto secret = message.find("secret");
    // A secret that is absent or not text leaves secret empty, which is_bridge_secret never
    // matches.
    if (secret != message.end() && secret->is_string()) out.secret = secret->get<std::string>();
    return out;
}

std::string emit_script(const std::string& event, const util::json::Record& payload) {
    // The guard makes the script do nothing in a page where the bridge never installed its global.
    return "window.__TOLVAN__ && window.__TOLVAN__.__emit(" + util::json::quote(event) + ", " +
           util::json::write_compact(payload) + ");";
}

std::string reply_text(bool ok, const util::json::Record& value_or_text) {
    // Written around the value rather than into a copy of it: a reply can
    // carry every stored meeting with its transcript.
    return std::string(ok ? "{\"ok\":" : "{\"err\":") + util::json::write_compact(value_or_text) + "}";
}

}  // namespace tolvan::platform::shell
