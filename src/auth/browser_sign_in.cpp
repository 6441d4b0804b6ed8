/*
 * Runs the browser sign-in. It makes a PKCE verifier with its challenge and a state, starts a
 * loopback server, opens the authorize page, waits for the callback's code, exchanges it for
 * tokens and stores them. Each step that fails returns its error at once. The three blocking calls
 * (opening the browser, the callback wait and the token request) run on the runtime's blocking
 * pool while the coroutine awaits them. The second overload only supplies the shell's link opener.
 */
#include "auth/browser_sign_in.h"

#include "auth/callback.h"
#include "auth/pkce.h"
#include "auth/token_request.h"
#include "state/token_store.h"
#include "util/encoding.h"

namespace tolvan::auth {

std::string authorize_url(const std::string& identity_base_url, const std::string& redirect_uri,
                          const std::string& challenge, const std::string& state) {
    // The seven pairs are form-encoded into the query in the listed order. "S256" tells the
    // service how the challenge was derived from the verifier, which is sent only later with the
    // code.
    return identity_base_url + "/oauth/authorize?" +
           util::form_urlencode({{"response_type", "code"},
                                 {"client_id", std::string(kClientId)},
                                 {"redirect_uri", redirect_uri},
                                 {"scope", "openid profile email"},
                                 {"code_challenge", challenge},
                                 {"code_challenge_method", "S256"},
                                 {"state", state}});
}

util::Task<Result<util::json::Record>> sign_in(state::AppState& app, util::Runtime& rt, LinkOpener open_link) {
    auto verifier = make_code_verifier();
    if (!verifier) co_return verifier.error();
    const std::string challenge = code_challenge(*verifier);
    auto state = make_state();
    if (!state) co_return state.error();

    auto started = LoopbackServer::start();
    if (!started) co_return started.error();
    // The server is shared because wait_for_callback's deadline timer holds its own copy and may
    // fire while the wait is ending.
    std::shared_ptr<LoopbackServer> server = std::move(*started);
    const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(server->port()) + "/callback";
    const std::string url = authorize_url(app.config.identity_base_url, redirect_uri, challenge, *state);

    auto opened = co_await rt.blocking([&] { return open_link(url); });
    // No callback can come if the browser was not opened, so the server is closed here. From the
    // wait on, wait_for_callback closes it whatever the result.
    if (!opened) {
        server->close();
        co_return opened.error();
    }

    auto code = co_await rt.blocking([&] { return wait_for_callback(server, *state, rt.clock()); });
    if (!code) co_return code.error();

    const util::FormPairs fields = {{"grant_type", "authorization_code"},
                                    {"code", *code},
                                    {"redirect_uri", redirect_uri},
                                    {"client_id", std::string(kClientId)},
                                    {"code_verifier", *verifier}};
    auto reply = co_await rt.blocking([&] {
        return token_request(*app.net_log.client, app.config.identity_base_url, fields,
                             [&rt] { return unix_now(rt.clock()); });
    });
    if (!reply) co_return reply.error();
    // A reply that arrived but carries an error ends the sign-in with that error's text. Only a
    // successful reply has tokens to store.
    if (!reply->ok()) co_return Error(reply->error.text);

    auto stored = co_await state::store_tokens(app, rt, std::move(*reply->tokens));
    if (!stored) co_return stored.error();
    // Null is the command's success reply.
    co_return util::json::Record(nullptr);
}

util::Task<Result<util::json::Record>> sign_in(platform::shell::App& shell, state::AppState& app, util::Runtime& rt) {
    // The shell is captured by reference, so it has to stay alive until the task finishes.
    co_return co_await sign_in(app, rt, [&shell](const std::string& url) { return shell.open_url(url); });
}

}  // namespace tolvan::auth
