/*
 * Tests that RunningMeetings admits one entry per meeting id at a time. The Entry that enter()
 * returns holds that claim until leave() is called or the holder of the claim is destroyed. A
 * refused entry, or one that has already left, never releases a claim it does not hold.
 */
#include "pipeline/running_meetings.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tolvan::pipeline {
namespace {

TEST(RunningMeetings, ASecondEntryForTheSameMeetingIsRefused) {
    RunningMeetings running;
    // The first entry must be kept in a variable, or it would be destroyed at the end of its
    // statement and give its claim back.
    auto first = running.enter("a");
    ASSERT_TRUE(first);
    // The refused entry converts to false and is destroyed at once, yet "a" stays claimed, as the
    // last check shows.
    EXPECT_FALSE(running.enter("a"));
    EXPECT_TRUE(running.enter("b"));  // b's entry goes at once
    EXPECT_FALSE(running.contains("b"));
    EXPECT_TRUE(running.contains("a"));
}

TEST(RunningMeetings, LeavingEarlyLetsANewRunIn) {
    RunningMeetings running;
    auto entry = running.enter("a");
    entry.leave();
    EXPECT_FALSE(running.contains("a"));
    // A new claim on the same id is allowed as soon as the earlier one has left.
    auto next = running.enter("a");
    EXPECT_TRUE(next);
    entry.leave();  // the old entry no longer owns it
    EXPECT_TRUE(running.contains("a"));
}

TEST(RunningMeetings, AnEntryLeavesWhenItGoesAlsoByAnException) {
    RunningMeetings running;
    try {
        auto entry = running.enter("a");
        // The move takes the claim over from entry, so the claim goes when moved is destroyed
        // while the exception unwinds the block. The moved-from entry's destruction must not
        // release it a second time.
        RunningMeetings::Entry moved = std::move(entry);
        throw std::runtime_error("run broke");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(running.contains("a"));
}

TEST(RunningMeetings, ARefusedEntryDoesNotTakeOutTheRunningOne) {
    RunningMeetings running;
    auto first = running.enter("a");
    {
        // The refused entry is scoped in braces so that its destructor runs before the check
        // below.
        auto second = running.enter("a");
        EXPECT_FALSE(second);
    }
    EXPECT_TRUE(running.contains("a"));
}

}  // namespace
}  // namespace tolvan::pipeline
