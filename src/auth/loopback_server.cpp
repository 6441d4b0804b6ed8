#include "auth/loopback_server.h"

#include <httplib.h>

#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <set>
#include <thread>

namespace tolvan::auth {

struct LoopbackServer::Exchange {
    explicit Exchange(std::string t) : target(std::move(t)) {}

    // Only the first answer counts; a drop is an empty 500.
    void finish(const CallbackReply& r) {
        {
            std::lock_guard lock(mutex);
            if (done) return;
            reply = r;
            done = true;
        }
        answered.notify_all();
    }
    void drop() { finish(CallbackReply{500, "", ""}); }

    const std::string target;
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    CallbackReply reply;
};

struct LoopbackServer::Impl {
    httplib::Server server;
    std::thread thread;

    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::shared_ptr<Exchange>> queue;      // not yet handed to the waiter
    std::set<std::shared_ptr<Exchange>> in_flight;    // every request not yet finished
    bool closed = false;
    bool interrupted = false;
    std::once_flag close_once;

    httplib::Server::HandlerResponse handle(const httplib::Request& req, httplib::Response& res) {
        auto exchange = std::make_shared<Exchange>(req.target);
        {
            std::lock_guard lock(mutex);
            if (closed) {
                res.status = 500;
                return httplib::Server::HandlerResponse::Handled;
            }
            queue.push_back(exchange);
            in_flight.insert(exchange);
        }
        arrived.notify_all();
        CallbackReply reply;
        {
            std::unique_lock lock(exchange->mutex);
            exchange->answered.wait(lock, [&] { return exchange->done; });
            reply = exchange->reply;
        }
        {
            std::lock_guard lock(mutex);
            in_flight.erase(exchange);
        }
        res.status = reply.status;
        if (!reply.content_type.empty() || !reply.body.empty()) {
            res.set_content(reply.body, reply.content_type.c_str());
        }
        return httplib::Server::HandlerResponse::Handled;
    }
};

LoopbackServer::Request::Request(std::shared_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
LoopbackServer::Request::Request(Request&&) noexcept = default;
LoopbackServer::Request& LoopbackServer::Request::operator=(Request&& other) noexcept {
    if (this != &other) {
        if (exchange_) exchange_->drop();
        exchange_ = std::move(other.exchange_);
    }
    return *this;
}
LoopbackServer::Request::~Request() {
    if (exchange_) exchange_->drop();
}
const std::string& LoopbackServer::Request::target() const { return exchange_->target; }
void LoopbackServer::Request::respond(const CallbackReply& reply) { exchange_->finish(reply); }

LoopbackServer::LoopbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LoopbackServer::~LoopbackServer() { close(); }

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start() {
    auto impl = std::make_unique<Impl>();
    Impl* raw = impl.get();
    impl->server.set_pre_routing_handler(
        [raw](const httplib::Request& req, httplib::Response& res) { return raw->handle(req, res); });
    // One request per connection: nothing lingers on an idle keep-alive
    // connection once the attempt is over.
    impl->server.set_keep_alive_max_count(1);
    // The library's default options set SO_REUSEPORT, with which any other
    // program of the same user could bind the same port and take the
    // authorization code; the listener keeps its port to itself.
    impl->server.set_socket_options([](int) {});
    // The library reports only that the start failed. A failing socket, bind
    // or listen leaves its reason in errno (a failed address look-up leaves
    // none), so errno is cleared first and read straight after: a reason left
    // by an earlier call is never reported as this one's.
    errno = 0;
    const int port = impl->server.bind_to_any_port("127.0.0.1");
    const int start_errno = errno;
    if (port <= 0) {
        Error e("could not start the sign-in callback server on 127.0.0.1");
        if (start_errno != 0) return e.caused_by(std::string(std::strerror(start_errno)));
        return e;
    }
    impl->thread = std::thread([raw] { raw->server.listen_after_bind(); });
    // stop() only reaches a server that runs; wait the moment it takes to start.
    while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::unique_ptr<LoopbackServer> server(new LoopbackServer(std::move(impl)));
    server->port_ = port;
    return server;
}

std::optional<LoopbackServer::Request> LoopbackServer::next_request() {
    std::unique_lock lock(impl_->mutex);
    impl_->arrived.wait(lock, [&] { return impl_->closed || impl_->interrupted || !impl_->queue.empty(); });
    if (impl_->closed || impl_->interrupted) return std::nullopt;
    auto exchange = std::move(impl_->queue.front());
    impl_->queue.pop_front();
    return Request(std::move(exchange));
}

void LoopbackServer::interrupt() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->interrupted = true;
    }
    impl_->arrived.notify_all();
}

void LoopbackServer::close() {
    std::call_once(impl_->close_once, [this] {
        std::set<std::shared_ptr<Exchange>> pending;
        {
            std::lock_guard lock(impl_->mutex);
            impl_->closed = true;
            impl_->queue.clear();
            pending = impl_->in_flight;
        }
        impl_->arrived.notify_all();
        impl_->server.stop();
        for (const auto& exchange : pending) exchange->drop();
        if (impl_->thread.joinable()) impl_->thread.join();
    });
}

}  // namespace tolvan::auth
