// A one-shot HTTP server on 127.0.0.1 with a port the system picks, for the
// browser's return to the program at the end of a sign-in. Requests are handed
// to one waiter one at a time, with their target exactly as received; each can
// be answered once, and one left unanswered gets an empty 500. After close()
// no connection is accepted.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth/callback.h"
#include "util/error.h"

namespace tolvan::auth {

class LoopbackServer {
    struct Exchange;

public:
    // One request held open until it is answered or dropped.
    class Request {
    public:
        Request(Request&&) noexcept;
        Request& operator=(Request&&) noexcept;
        Request(const Request&) = delete;
        Request& operator=(const Request&) = delete;
        // Drops the request unless it was answered: the browser gets an empty 500.
        ~Request();

        // The request target as received: path and query.
        const std::string& target() const;
        // Answers the request; only the first answer counts.
        void respond(const CallbackReply& reply);

    private:
        friend class LoopbackServer;
        explicit Request(std::shared_ptr<Exchange> exchange);
        std::shared_ptr<Exchange> exchange_;
    };

    // Binds 127.0.0.1 on a free port and starts serving; the error is the
    // server's own reason.
    static Result<std::unique_ptr<LoopbackServer>> start();

    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }

    // Waits for the next request. None once the server is closed or after
    // interrupt() (whichever came first, before or during the wait).
    std::optional<Request> next_request();

    // Makes the waiting call (and every later one) return none: the caller's
    // deadline has passed. Safe from any thread, a clock's timer included.
    void interrupt();

    // Stops accepting connections, answers every request still waiting with an
    // empty 500, and returns once the server's threads are done. Idempotent.
    void close();

private:
    struct Impl;
    explicit LoopbackServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

}  // namespace tolvan::auth
