/*
 * Routes page commands by exact name through one fixed table. Each entry has either an in-place
 * body, run on the calling thread with its reply settled before dispatch_command returns, or a
 * task body spawned on the runtime. Both kinds take a Request copied from the call and return an
 * Outcome, which the Reply settles as a value or a failure text. Task bodies run under run_guarded
 * so an exception still answers the page; names outside the table are answered by command_handler
 * with the unknown-command text.
 */
#include "commands/dispatcher.h"

#include <array>
#include <exception>
#include <map>
#include <memory>
#include <utility>

#include "auth/browser_sign_in.h"
#include "auth/device_sign_in.h"
#include "commands/args.h"
#include "commands/local.h"
#include "commands/recording.h"
#include "commands/state_replies.h"
#include "commands/upcoming_events.h"
#include "netlog/network_log.h"
#include "pipeline/pipeline.h"
#include "state/app_state.h"
#include "state/token_store.h"

namespace tolvan::commands {

namespace {

using nlohmann::json;
using util::json::Record;
using platform::shell::App;
using platform::shell::Call;
using platform::shell::Reply;

// One request as a body sees it. Task bodies get their own copy.
struct Request {
    // Pointers rather than references so a Request can be copied into a task; the app and runtime
    // are dereferenced inside tasks, so they must outlive them.
    App* app = nullptr;
    util::Runtime* runtime = nullptr;
    std::string cmd;
    json args;
    // Held by value so the pointer arguments() hands to Args stays valid for as long as this
    // Request lives.
    std::map<std::string, std::string> unreadable_args;

    // The Args refers to this Request's args and unreadable_args, so it must not outlive the
    // Request.
    Args arguments() const { return Args(cmd, args, &unreadable_args); }

    // The shared state that set-up registered before the first request.
    Result<std::shared_ptr<state::AppState>> state() const {
        auto s = app->state<state::AppState>();
        if (!s) return Error("the application state is not registered for command `" + cmd + "`");
        return s;
    }
};

// What a body answers: the reply's value, or the failure text. A record keeps
// its declared order on the way to the page; a free value (json) arrives with
// its members in byte order of the key.
using Outcome = Result<Record>;
using InPlaceBody = Outcome (*)(const Request&);
using TaskBody = util::Task<Outcome> (*)(Request);

// In every entry of kCommands exactly one of in_place and task is set, the one matching runs.
struct Command {
    std::string_view name;
    RunsOn runs;
    InPlaceBody in_place = nullptr;
    TaskBody task = nullptr;
};

// A void result becomes a JSON null reply; a failure passes through unchanged.
Outcome null_or(Result<void> done) {
    if (!done) return done.error();
    return Record(nullptr);
}

Outcome from_value(Result<json> outcome) {
    if (!outcome) return outcome.error();
    return Record(*outcome);
}

// ---- in place ----

Outcome run_levels(const Request& r) {
    auto s = r.state();
    if (!s) return s.error();
    return Record(levels(**s));
}

Outcome run_save_settings(const Request& r) {
    auto s = r.state();
    if (!s) return s.error();
    auto settings = r.arguments().settings("settings");
    if (!settings) return settings.error();
    return null_or(save_settings(**s, *settings));
}

Outcome run_list_meetings(const Request& r) {
    auto s = r.state();
    if (!s) return s.error();
    return list_meetings(**s);
}

Outcome run_join_corvath_meet(const Request& r) {
    auto s = r.state();
    if (!s) return s.error();
    auto link = r.arguments().text("link");
    if (!link) return link.error();
    return null_or(join_corvath_meet(*r.app, (*s)->config.meetings_base_url, *link));
}

Outcome run_retry_meeting(const Request& r) {
    auto s = r.state();
    if (!s) return s.error();
    auto id = r.arguments().text("id");
    if (!id) return id.error();
    state::AppState& st = **s;
    // Both hooks capture by reference, so they are usable only during this call; retry_meeting
    // calls them before it returns.
    PipelineHooks pipeline{
        [&st](std::string_view meeting) { return st.running_meetings.contains(meeting); },
        [&r](const std::string& meeting) { pipeline::spawn_pipeline(*r.runtime, *r.app, meeting); }};
    return null_or(retry_meeting(st, *id, pipeline));
}

Outcome run_network_log(const Request& r) {
    auto s = r.state();
    if (!s) return s.error();
    // An absent or null limit gives kDefaultLogLimit (200) lines; a negative or non-integer one
    // fails with the invalid-args text.
    auto limit = r.arguments().optional_u64("limit", kDefaultLogLimit);
    if (!limit) return limit.error();
    // Each line as it stands in the file, its keys in their order there.
    Record lines = Record::array();
    for (auto& line : netlog::read_network_log((*s)->net_log.path, *limit)) lines.push_back(std::move(line));
    return lines;
}

Outcome run_stop_recording(const Request& r) {
    auto s = r.state();
    if (!s) return s.error();
    return from_value(stop_recording(**s, *r.app));
}

// ---- tasks ----
// Each reads its arguments inside the task, as the page's reply comes from there.

// get_state and get_meeting build free values: their members go in byte order.
util::Task<Outcome> task_get_state(Request r) {
    auto s = r.state();
    if (!s) co_return s.error();
    // s is a shared_ptr kept in this coroutine's frame, so the state stays alive across the await.
    co_return from_value(co_await get_state(**s));
}

util::Task<Outcome> task_get_meeting(Request r) {
    auto s = r.state();
    if (!s) co_return s.error();
    auto id = r.arguments().text("id");
    if (!id) co_return id.error();
    co_return from_value(co_await get_meeting(**s, *r.runtime, std::move(*id)));
}

util::Task<Outcome> task_sign_in(Request r) {
    auto s = r.state();
    if (!s) co_return s.error();
    co_return co_await auth::sign_in(*r.app, **s, *r.runtime);
}

util::Task<Outcome> task_sign_in_device_start(Request r) {
    auto s = r.state();
    if (!s) co_return s.error();
    co_return co_await auth::sign_in_device_start(**s, *r.runtime);
}

util::Task<Outcome> task_sign_in_device_finish(Request r) {
    auto s = r.state();
    if (!s) co_return s.error();
    // Only presence is checked here; device_start_from_json checks the shape, and a bad shape is
    // reported as invalid args for `start`.
    auto start = r.arguments().value("start");
    if (!start) co_return start.error();
    auto read = auth::device_start_from_json(**start);
    if (!read) co_return r.arguments().invalid("start", read.error().full_text());
    Result<void> done = co_await auth::poll_device_code(**s, *r.runtime, std::move(*read));
    if (!done) co_return done.error();
    co_return Record(nullptr);
}

util::Task<Outcome> task_sign_out(Request r) {
    auto s = r.state();
    if (!s) co_return s.error();
    co_return co_await state::sign_out(**s, *r.runtime);
}

util::Task<Outcome> task_upcoming_events(Request r) {
    auto s = r.state();
    if (!s) co_return s.error();
    co_return co_await upcoming_events(**s, *r.runtime);
}

util::Task<Outcome> task_start_recording(Request r) {
    auto s = r.state();
    if (!s) co_return s.error();
    // The body reads its record from the named arguments itself.
    if (auto present = r.arguments().value("args"); !present) co_return present.error();
    co_return from_value(co_await start_recording(**s, *r.app, std::move(r.args)));
}

// ---- the table ----

constexpr std::array kCommands{
    Command{"levels", RunsOn::InPlace, run_levels},
    Command{"save_settings", RunsOn::InPlace, run_save_settings},
    Command{"list_meetings", RunsOn::InPlace, run_list_meetings},
    Command{"join_corvath_meet", RunsOn::InPlace, run_join_corvath_meet},
    Command{"retry_meeting", RunsOn::InPlace, run_retry_meeting},
    Command{"network_log", RunsOn::InPlace, run_network_log},
    Command{"get_state", RunsOn::Task, nullptr, task_get_state},
    Command{"get_meeting", RunsOn::Task, nullptr, task_get_meeting},
    Command{"sign_in", RunsOn::Task, nullptr, task_sign_in},
    Command{"sign_in_device_start", RunsOn::Task, nullptr, task_sign_in_device_start},
    Command{"sign_in_device_finish", RunsOn::Task, nullptr, task_sign_in_device_finish},
    Command{"sign_out", RunsOn::Task, nullptr, task_sign_out},
    Command{"upcoming_events", RunsOn::Task, nullptr, task_upcoming_events},
    Command{"stop_recording", RunsOn::InPlace, run_stop_recording},
    Command{"start_recording", RunsOn::Task, nullptr, task_start_recording},
};

// Linear search over the fifteen entries; names must match exactly, case included.
const Command* find_command(std::string_view name) {
    for (const auto& c : kCommands) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

// Runs a task body; a throw becomes the failure text instead of a lost reply.
util::Task<Outcome> run_guarded(TaskBody body, Request request) {
    try {
        co_return co_await body(std::move(request));
    } catch (const std::exception& e) {
        // The exception's message becomes the page's failure text as it stands.
        co_return Error(e.what());
    } catch (...) {
        // A throw that is not a std::exception has no message, so a fixed text answers instead.
        co_return Error("the command failed");
    }
}

}  // namespace

std::optional<RunsOn> command_kind(std::string_view name) {
    if (const Command* c = find_command(name)) return c->runs;
    return std::nullopt;
}

bool dispatch_command(App& app, util::Runtime& runtime, const Call& call, const Reply& reply) {
    const Command* command = find_command(call.cmd);
    if (command == nullptr) return false;

    // The call's arguments and unreadable list are copied into the Request, so a task still has
    // them after the call is gone.
    Request request{&app, &runtime, call.cmd, call.args, call.unreadable_args};
    if (command->runs == RunsOn::InPlace) {
        reply.settle(command->in_place(request));
        return true;
    }
    TaskBody body = command->task;
    // The lambda holds its own reply and the moved request; since the lambda is not mutable,
    // run_guarded receives a further copy of that request.
    runtime.spawn([body, request = std::move(request), reply]() -> util::Task<> {
        Outcome outcome = co_await run_guarded(body, request);
        // Every task ends here, settling the reply with either a value or a failure text.
        reply.settle(std::move(outcome));
    });
    return true;
}

std::string unknown_command_text(std::string_view cmd) { return "Command " + std::string(cmd) + " not found"; }

platform::shell::CommandHandler command_handler(util::Runtime& runtime) {
    // The runtime is captured by reference, so it must outlive the handler.
    return [&runtime](App& app, const Call& call, Reply reply) {
        // dispatch_command leaves the reply untouched for an unknown name, so it is answered here
        // exactly once.
        if (!dispatch_command(app, runtime, call, reply)) reply.err(unknown_command_text(call.cmd));
    };
}

}  // namespace tolvan::commands
