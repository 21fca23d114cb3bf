/*
 * Checks how command-line options become a plan for a run: one table lists options that must be
 * refused, the other options that must be accepted with exact counts of steps and pictures. Each
 * row goes through parsed and then plan_run, whose result holds either a Failure or a RunPlan. The
 * limits are therefore tested on options that parse well, as a row that doesn't parse is reported
 * as a failure of its own.
 */
#include "plan.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

// Uses ADD_FAILURE because the fatal ASSERT macros can only return from void functions. After a
// parse error the test is marked as failed but goes on with default options, so a second failure
// may follow from the same row.
Options parsed(const std::vector<std::string>& args) {
    auto result = Options::parse(args, 1);
    if (auto* message = std::get_if<std::string>(&result)) {
        ADD_FAILURE() << *message;
        return {};
    }
    return std::get<Options>(result);
}

}  // namespace

// Every option that meets arithmetic, at and past its limit: refused with status 2 and its message,
// or planned with a bounded number of steps.
TEST(RunPlan, OptionsThatCannotBeRunAreRefused) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        // A very negative start made (seconds - from) x i overflow to infinity: an endless run.
        {{"--snapshot", "a.png", "--frames", "3", "--from", "-1.7e308", "--seconds", "1"}, "--from is at least -86400"},
        {{"--snapshot", "a.png", "--frames", "3", "--from", "-inf"}, "--from is at least -86400"},
        {{"--snapshot", "a.png", "--frames", "3", "--from", "86400.5"}, "--from is at most 86400 (a day of show time)"},
        {{"--snapshot", "a.png", "--seconds", "-1e300", "--frames", "2"}, "--seconds is at least -86400"},
        {{"--snapshot", "a.png", "--seconds", "-86401"}, "--seconds is at least -86400"},
        {{"--bench", "--seconds", "-inf"}, "--seconds is at least -86400"},
        {{"--bench", "--seconds", "1e300"}, "--seconds is at most 86400 (a day of show time)"},
        {{"--snapshot", "a.png", "--frames", "100001"}, "--frames is at most 100000"},
        {{"--snapshot", "a.png", "--frames", "18446744073709551615"}, "--frames is at most 100000"},
        {{"--snapshot", "a.png", "--size", "0x1"}, "--size is at least 1x1"},
        {{"--bench", "--scale", "-1"}, "--scale is a number above 0"},
        {{"--bench", "--scale", "inf"}, "--scale is a number above 0"},
        {{"--snapshot", "a.png", "--scale", "1e30"}, "--scale is from 0.5 to 4"},
        {{"--snapshot", "a.png", "--scale", "100"}, "--scale is from 0.5 to 4"},
        {{"--snapshot", "a.png", "--scale", "1e-30"}, "--scale is from 0.5 to 4"},
        {{"--snapshot", "a.png", "--scale", "4.01"}, "--scale is from 0.5 to 4"},
        {{"--bench", "--scale", "0.49"}, "--scale is from 0.5 to 4"},
        {{"--snapshot", ""}, "--snapshot needs a file name"},
    };
    for (const Case& c : cases) {
        const auto plan = plan_run(parsed(c.args));
        // std::get throws when the variant holds the other type, so this check has to come first
        // and be fatal. It ends the whole test, which leaves later rows untried until this one
        // passes.
        ASSERT_TRUE(std::holds_alternative<Failure>(plan)) << c.message;
        EXPECT_EQ(std::get<Failure>(plan).message, c.message);
        EXPECT_EQ(std::get<Failure>(plan).status, 2) << c.message;
    }
}

// The rows show the rules for the counts. Going from 10 s back to 0 s takes 600 steps, 60 for each
// second up to the later end, not the last one. A negative or NaN time still gives one step. With
// --frames the pictures equal the frames, while a --bench row has one picture for each step.
TEST(RunPlan, StepsAndPicturesOfRunnableOptions) {
    struct Case {
        std::vector<std::string> args;
        uint64_t steps, pictures;
    };
    const Case cases[] = {
        {{"--snapshot", "a.png"}, 1800, 1},
        {{"--snapshot", "a.png", "--seconds", "-3"}, 1, 1},
        {{"--snapshot", "a.png", "--seconds", "nan", "--frames", "3", "--from", "nan"}, 1, 3},
        {{"--snapshot", "a.png", "--frames", "3", "--from", "10", "--seconds", "0"}, 600, 3},
        // The widest span both ways: the show still goes no further than a day.
        {{"--snapshot", "a.png", "--frames", "100000", "--from", "-86400", "--seconds", "86400"}, max_steps, 100000},
        {{"--snapshot", "a.png", "--frames", "7", "--from", "86400", "--seconds", "-86400"}, max_steps, 7},
        {{"--snapshot", "a.png", "--seconds", "86400", "--scale", "4"}, max_steps, 1},
        {{"--snapshot", "a.png", "--scale", "0.5", "--size", "4294967295x1"}, 1800, 1},
        {{"--bench", "--seconds", "0.05"}, 6, 6},
        {{"--bench", "--seconds", "86400"}, max_steps, max_steps},
        // The display modes draw no pictures here; --seconds and --scale mean nothing to them.
        {{"--window", "--seconds", "1e300", "--scale", "0"}, 0, 0},
        {{"--snapshot", "", "--window"}, 0, 0},
    };
    for (const Case& c : cases) {
        const auto plan = plan_run(parsed(c.args));
        // The text after << is evaluated only when the assertion fails, so std::get<Failure> isn't
        // called on a variant that holds a RunPlan.
        ASSERT_TRUE(std::holds_alternative<RunPlan>(plan)) << c.args.back() << ": " << std::get<Failure>(plan).message;
        EXPECT_EQ(std::get<RunPlan>(plan).steps, c.steps) << c.args.back();
        EXPECT_EQ(std::get<RunPlan>(plan).pictures, c.pictures) << c.args.back();
    }
}
