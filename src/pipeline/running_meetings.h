// The meetings whose pipeline is running right now. A meeting enters when a
// run starts and leaves when the run is over, so that a second start for the
// same meeting (a retry during a run, a retry of a resumed run) does nothing
// instead of racing the first run's saves and uploading twice.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace tolvan::pipeline {

class RunningMeetings {
public:
    RunningMeetings() = default;
    RunningMeetings(const RunningMeetings&) = delete;
    RunningMeetings& operator=(const RunningMeetings&) = delete;

    // Enters the meeting; false (and nothing changes) when it is in already.
    bool try_enter(std::string_view id);
    // Takes the meeting out; nothing when it is not in.
    void leave(std::string_view id);
    bool contains(std::string_view id) const;

    // Holds a meeting in the set and takes it out when it goes, whichever way
    // the run ends; leave() takes it out earlier.
    class [[nodiscard]] Entry {
    public:
        Entry() = default;
        Entry(Entry&& other) noexcept;
        Entry& operator=(Entry&& other) noexcept;
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        ~Entry() { leave(); }

        explicit operator bool() const { return set_ != nullptr; }
        // Takes the meeting out now; does nothing the second time.
        void leave();

    private:
        friend class RunningMeetings;
        Entry(RunningMeetings* set, std::string id) : set_(set), id_(std::move(id)) {}
        RunningMeetings* set_ = nullptr;
        std::string id_;
    };

    // Enters the meeting and returns its entry; an empty entry when the
    // meeting is in already.
    Entry enter(std::string_view id);

private:
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> ids_;
};

}  // namespace tolvan::pipeline
