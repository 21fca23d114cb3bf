// The display loop's logic against a fake window shell: no X server and no GPU.
#include "display.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "fake_canvas.h"

namespace {

// Answers the App with values the test sets and records what it is asked. It has no loop: run()
// does nothing, and the tests call resumed() and window_event() themselves.
class FakeShell final : public Shell {
  public:
    void run(App&) override {}
    size_t monitor_count() override { return monitors; }
    std::variant<WindowId, std::string> make_window(const WindowRequest& request) override {
        // Compares with the windows made so far: 2 lets two through and fails the third. A failed
        // request is not recorded in made.
        if (fail_window_at && made.size() == *fail_window_at) return std::string("no more windows");
        made.push_back(request);
        // The request is already in the list, so the id is 100 plus its index: made[0] is window
        // 100. Closing doesn't shrink the list, so an id is not given out twice.
        return static_cast<WindowId>(100 + made.size() - 1);
    }
    // Keeps only the last answer for each window; a window the App never asked about has no entry,
    // which the embed test relies on.
    void show_pointer(WindowId window, bool visible) override { pointer[window] = visible; }
    std::optional<std::string> take_input() override {
        // Counts a refused attempt too.
        ++inputs_taken;
        return input_refusal;
    }
    std::optional<std::pair<double, double>> pointer_position() override { return pointer_at; }
    PixelSize inner_size(WindowId) override { return window_size; }
    double scale_factor(WindowId) override { return scale; }
    void request_redraw(WindowId window) override { redraws.push_back(window); }
    void close_window(WindowId window) override { closed.push_back(window); }
    void end() override { ended = true; }
    std::variant<std::unique_ptr<Canvas>, std::string> make_canvas(WindowId window, PixelSize size) override {
        // Counts attempts, failed ones included, so the tests can tell how often the App tried
        // again.
        ++canvases_made;
        // Each attempt uses up one entry: a text fails it with that message, an empty one lets it
        // succeed. Once the queue is empty every attempt succeeds.
        if (!canvas_failures.empty()) {
            std::string message = canvas_failures.front();
            canvas_failures.pop_front();
            if (!message.empty()) return message;
        }
        auto log = std::make_shared<CanvasLog>();
        log->size = size;
        // A canvas made again for a window replaces its log here; a test that still needs the old
        // one must hold its own pointer to it.
        logs[window] = log;
        return std::unique_ptr<Canvas>(new FakeCanvas(log));
    }

    size_t monitors = 1;
    std::optional<size_t> fail_window_at;
    std::optional<std::string> input_refusal;
    int inputs_taken = 0;
    // What pointer_position() finds; empty means that the shell can't tell.
    std::optional<std::pair<double, double>> pointer_at{{100, 100}};
    std::deque<std::string> canvas_failures;  // "" lets a canvas through
    // At the scale of 2 below this is 320 x 180 points, the size at which the tests lay out the
    // shows they compare with.
    PixelSize window_size{640, 360};
    double scale = 2.0;
    std::vector<WindowRequest> made;
    std::map<WindowId, bool> pointer;
    std::vector<WindowId> redraws, closed;
    std::map<WindowId, std::shared_ptr<CanvasLog>> logs;
    int canvases_made = 0;
    bool ended = false;
};

// Tests that compare with Show(41) without naming a seed rely on this default.
Options options_for(Mode mode, uint64_t seed = 41) {
    Options o;
    o.mode = mode;
    o.seed = seed;
    return o;
}

// An App over a fake shell with a hand-driven clock (nanoseconds).
struct Rig {
    // The monitor count is set before the App is built over the shell. Both callbacks hold this,
    // so a Rig must stay where it was made and not be copied or moved.
    explicit Rig(Options o, size_t monitors = 1) : options(std::move(o)) {
        shell.monitors = monitors;
        app.emplace(
            options, shell, [this] { return now; }, [this](const std::string& line) { lines.push_back(line); });
    }
    void redraw(WindowId id, double seconds_later = 0) {
        // The clock moves first, so the time given is the gap between the last event and this
        // frame. Without one, the frame comes at the same instant.
        now += static_cast<int64_t>(seconds_later * 1e9);
        app->window_event(id, {WindowEvent::RedrawRequested{}});
    }
    // The key's first flag says that it is Escape, the second that the event is synthetic: {true,
    // false} is a real Escape.
    void send(WindowId id, WindowEvent::Key key) { app->window_event(id, {key}); }

    Options options;
    FakeShell shell;
    int64_t now = 1'000'000'000'000;
    std::vector<std::string> lines;
    // Declared last, so it is destroyed first, while the shell, clock and lines it was given still
    // exist.
    std::optional<App> app;
};

// The ids FakeShell gives to the first two windows it makes.
constexpr WindowId first = 100, second = 101;

TEST(App, SaverCoversEveryMonitorWithConsecutiveSeedsAndHidesThePointer) {
    Rig rig(options_for(Mode{Mode::Saver{}}, 41), 2);
    rig.app->resumed();
    rig.app->resumed();  // windows are made once
    ASSERT_EQ(rig.shell.made.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(rig.shell.made[i].kind, WindowRequest::Kind::FullScreen);
        EXPECT_EQ(rig.shell.made[i].monitor, i);
        EXPECT_EQ(rig.shell.made[i].title, "Norvy");
    }
    EXPECT_THAT(rig.shell.pointer, ::testing::ElementsAre(std::pair{first, false}, std::pair{second, false}));
    // One redraw for each window gets the drawing going; later requests come from the frames
    // themselves.
    EXPECT_THAT(rig.shell.redraws, ::testing::ElementsAre(first, second));
    // Each window's seed is the one given plus its place, here 41 and 42, so the monitors don't
    // all show the same.
    EXPECT_EQ(rig.app->screens().at(first).show.scene().value, Show(41).scene().value);
    EXPECT_EQ(rig.app->screens().at(second).show.scene().value, Show(42).scene().value);
}

TEST(App, SaverWithANamedSceneStartsItEverywhereWithDifferentSeeds) {
    Options o = options_for(Mode{Mode::Saver{}}, 7);
    o.scene = SceneId::named("moon");
    Rig rig(o, 2);
    rig.app->resumed();
    const float w = 320, h = 180;  // 640 x 360 pixels at scale 2
    for (WindowId id : {first, second}) {
        EXPECT_EQ(rig.app->screens().at(id).show.scene().value, o.scene->value);
        // The first frame lays the show out at the window's size; its sprites can be compared only
        // after that.
        rig.redraw(id);
    }
    // Each window's show is the one its seed makes.
    for (uint64_t i = 0; i < 2; ++i) {
        // Built by hand as the App should have built it, with seed 7 or 8, and advanced by 0 like
        // a first frame. Equal sprite counts at the same size then speak for the same show.
        Show expected = Show::starting(7 + i, o.scene, std::nullopt, false);
        expected.advance(0, w, h);
        EXPECT_EQ(rig.app->screens().at(first + i).show.sprites(w, h, 2).size(), expected.sprites(w, h, 2).size());
    }
}

TEST(App, SaverWithoutMonitorsStillCoversTheCurrentOne) {
    Rig rig(options_for(Mode{Mode::Saver{}}), 0);
    rig.app->resumed();
    ASSERT_EQ(rig.shell.made.size(), 1u);
    EXPECT_EQ(rig.shell.made[0].kind, WindowRequest::Kind::FullScreen);
    // No index is given when the shell counts no monitors, which leaves the choice of monitor to
    // the shell.
    EXPECT_FALSE(rig.shell.made[0].monitor.has_value());
}

TEST(App, SaverEndsOnRealInputOfAnyKind) {
    const WindowEvent endings[] = {
        {WindowEvent::Key{false, false}}, {WindowEvent::Key{true, false}}, {WindowEvent::Button{}},
        {WindowEvent::Wheel{}},           {WindowEvent::Touch{}},          {WindowEvent::CloseRequested{}},
        {WindowEvent::Destroyed{}},
    };
    for (const WindowEvent& event : endings) {
        // A new run for each event, since the first one that ends it would hide what the others
        // do.
        Rig rig(options_for(Mode{Mode::Saver{}}), 2);
        rig.app->resumed();
        // Sent to the second window, as input on one window must end the saver on all of them.
        rig.app->window_event(second, event);
        EXPECT_TRUE(rig.app->ended()) << "event " << event.value.index();
        EXPECT_TRUE(rig.shell.ended);
        // Holds for Destroyed as well: in the saver a window that goes is a plain end, while the
        // embedded mode makes an error of it.
        EXPECT_FALSE(rig.app->error().has_value());
    }
}

TEST(App, SyntheticKeysAndUnknownWindowsEndNothing) {
    Rig rig(options_for(Mode{Mode::Saver{}}));
    rig.app->resumed();
    rig.send(first, {false, true});
    rig.send(first, {true, true});
    // No window has the id 999, so even a real key or button reported for it must be ignored.
    rig.app->window_event(999, {WindowEvent::Key{}});
    rig.app->window_event(999, {WindowEvent::Button{}});
    EXPECT_FALSE(rig.app->ended());
}

TEST(App, SaverPointerEndsOnlyBeyondEightPixelsFromTheFirstPositionOnAnyWindow) {
    struct Case {
        const char* what;
        std::vector<std::pair<WindowId, std::pair<double, double>>> moves;
        bool ends;
    };
    // The distance is the sideways and the up or down offset added together, and it must exceed 8.
    // In the jitter case the step from (106, 100) to (94, 100) is 12 long, but each position lies
    // at most 7 from (100, 100), so the saver goes on.
    const Case cases[] = {
        {"5 right and 3 down is 8", {{first, {100, 100}}, {first, {105, 103}}}, false},
        {"5 right and 4 down is 9", {{first, {100, 100}}, {first, {105, 104}}}, true},
        {"jitter is not added up",
         {{first, {100, 100}}, {first, {106, 100}}, {first, {94, 100}}, {first, {100, 107}}},
         false},
        {"moves left and up count too", {{first, {100, 100}}, {first, {96, 95}}}, true},
        {"a second window compares with the first position", {{first, {100, 100}}, {second, {104, 104}}}, false},
        {"a second window's far position ends it", {{second, {2000, 100}}, {first, {100, 100}}}, true},
    };
    for (const Case& c : cases) {
        Rig rig(options_for(Mode{Mode::Saver{}}), 2);
        rig.app->resumed();  // the shell finds the pointer at (100, 100)
        for (const auto& [window, at] : c.moves) {
            rig.app->window_event(window, {WindowEvent::PointerMoved{at.first, at.second}});
        }
        EXPECT_EQ(rig.app->ended(), c.ends) << c.what;
    }
}

TEST(App, ThePointerRestsWhereTheShellFindsItOnceTheWindowsAreUp) {
    Rig rig(options_for(Mode{Mode::Saver{}}), 2);
    // Set before resumed(), because the shell is asked for the pointer once the windows are made.
    rig.shell.pointer_at = std::pair{640.0, 360.0};
    rig.app->resumed();
    // At once, with no time for anything to settle.
    rig.app->window_event(first, {WindowEvent::PointerMoved{640, 360}});
    // 5 + 3 is 8 from (640, 360), just within the limit, and on another window than the report
    // before.
    rig.app->window_event(second, {WindowEvent::PointerMoved{645, 363}});
    EXPECT_FALSE(rig.app->ended());
    // 5 + 4 is 9, one too many.
    rig.app->window_event(first, {WindowEvent::PointerMoved{645, 364}});
    EXPECT_TRUE(rig.app->ended());

    // The first report is measured from there too: a pointer that moved while the windows came.
    Rig moved(options_for(Mode{Mode::Saver{}}));
    moved.shell.pointer_at = std::pair{640.0, 360.0};
    moved.app->resumed();
    // 200 pixels from where the shell found it. If a first report merely set the resting place,
    // this move would go unnoticed.
    moved.app->window_event(first, {WindowEvent::PointerMoved{840, 360}});
    EXPECT_TRUE(moved.app->ended());
}

TEST(App, APointerThatTheWindowSystemMovedRestsWhereItWasPut) {
    // The screen shrank (every monitor off): the pointer was pushed from (640, 360) into the
    // 64x64 that remains. Moves are measured from there on.
    Rig rig(options_for(Mode{Mode::Saver{}}));
    rig.shell.pointer_at = std::pair{640.0, 360.0};
    rig.app->resumed();
    // The third value marks a move made by the window system. At 577 + 297 pixels from (640, 360)
    // it would otherwise end the saver; instead it becomes the new resting place.
    rig.app->window_event(first, {WindowEvent::PointerMoved{63, 63, true}});
    EXPECT_FALSE(rig.app->ended());
    rig.app->window_event(first, {WindowEvent::PointerMoved{58, 60}});
    EXPECT_FALSE(rig.app->ended()) << "5 left and 3 up from where it was put";
    // Now 874 pixels from (63, 63). If the old resting place still counted, this would be no move
    // at all.
    rig.app->window_event(first, {WindowEvent::PointerMoved{640, 360}});
    EXPECT_TRUE(rig.app->ended()) << "back where it rested before is a move of the user's";
}

TEST(App, WhereTheShellCantTellThePointerTheFirstReportsOnlySetWhereItRests) {
    Rig rig(options_for(Mode{Mode::Saver{}}), 2);
    // Without a position from the shell there is nothing to measure from, so the App takes the
    // reports of a short settling time as the resting place.
    rig.shell.pointer_at.reset();
    rig.app->resumed();
    // Reports of a pointer that never moved, as XWayland may send while windows map.
    for (auto [x, y] : {std::pair{68.0, 68.0}, {320.0, 240.0}, {132.0, 132.0}, {100.0, 100.0}}) {
        // The reports come 0.2 to 0.8 s after the start, each far more than 8 pixels from the one
        // before, and none may end the saver.
        rig.now += 200'000'000;
        rig.app->window_event(first, {WindowEvent::PointerMoved{x, y}});
    }
    EXPECT_FALSE(rig.app->ended());
    // Now 1.1 s after the start, so settling is over. From the last report, (100, 100), the next
    // one is 5 + 3 = 8 away and stays within the limit; the one after it is 9 away and ends the
    // run.
    rig.now += 300'000'000;
    rig.app->window_event(second, {WindowEvent::PointerMoved{105, 103}});
    EXPECT_FALSE(rig.app->ended()) << "measured from the last position seen while settling";
    rig.app->window_event(second, {WindowEvent::PointerMoved{105, 104}});
    EXPECT_TRUE(rig.app->ended());
    // Keys and buttons end it at once, settled or not.
    Rig early(options_for(Mode{Mode::Saver{}}));
    early.shell.pointer_at.reset();
    early.app->resumed();
    early.app->window_event(first, {WindowEvent::Button{}});
    EXPECT_TRUE(early.app->ended());
}

TEST(App, TheSaverTakesTheKeyboardBeforeAnythingSlowAndDoesNotRunWithoutIt) {
    Rig taken(options_for(Mode{Mode::Saver{}}), 2);
    taken.app->resumed();
    // Once for the whole saver, not once for each window.
    EXPECT_EQ(taken.shell.inputs_taken, 1);
    EXPECT_FALSE(taken.app->ended());

    Rig refused(options_for(Mode{Mode::Saver{}}), 2);
    refused.shell.input_refusal = "the keyboard is held by another program";
    refused.app->resumed();
    EXPECT_EQ(refused.app->error(), refused.shell.input_refusal);
    EXPECT_TRUE(refused.shell.ended);
    // The input is asked for after the windows are made, so a refusal has to close them again.
    EXPECT_THAT(refused.shell.closed, ::testing::ElementsAre(first, second));
    // Shows the order: windows, then the input, then the canvases. Making canvases first would
    // fail this check.
    EXPECT_EQ(refused.shell.canvases_made, 0) << "no GPU work for a saver that can't run";

    for (Mode mode : {Mode{Mode::Window{}}, Mode{Mode::Embed{0}}}) {
        Rig other(options_for(mode));
        other.app->resumed();
        EXPECT_EQ(other.shell.inputs_taken, 0) << "only the saver holds the input";
    }
}

TEST(App, AWindowThatCantBeSeenDrawsNothingUntilItCanAgain) {
    Rig rig(options_for(Mode{Mode::Window{}}));
    rig.app->resumed();
    rig.redraw(first);
    rig.redraw(first, 0.02);
    // Counts the redraws asked for since the start, so each later check includes the earlier ones.
    const auto requested = [&] { return std::count(rig.shell.redraws.begin(), rig.shell.redraws.end(), first); };
    // One from resumed() and one from each of the two frames.
    EXPECT_EQ(requested(), 3);

    rig.app->window_event(first, {WindowEvent::Visibility{false}});
    rig.redraw(first, 0.02);  // one that was already asked for
    EXPECT_EQ(rig.shell.logs.at(first)->draws, 2);
    EXPECT_EQ(requested(), 3) << "and no next one";

    rig.now += 600'000'000'000;  // ten minutes out of sight
    // Told twice on purpose: only the change from hidden to visible may ask for a redraw, or the
    // window would run two chains of frames.
    rig.app->window_event(first, {WindowEvent::Visibility{true}});
    rig.app->window_event(first, {WindowEvent::Visibility{true}});
    EXPECT_EQ(requested(), 4) << "asked for once, when it shows again";
    rig.redraw(first);
    EXPECT_EQ(rig.shell.logs.at(first)->draws, 3);
    // The frames stand at 0 and 0.02; the hidden redraw adds nothing, and the ten minutes count as
    // the 0.1 s that the show takes at most in one step.
    EXPECT_NEAR(rig.shell.logs.at(first)->show_clocks.back(), 0.12, 1e-9) << "the time away is not played";
}

TEST(App, WindowModeEndsOnlyOnEscapeOrClosing) {
    Rig rig(options_for(Mode{Mode::Window{}}));
    rig.app->resumed();
    ASSERT_EQ(rig.shell.made.size(), 1u);
    EXPECT_EQ(rig.shell.made[0].kind, WindowRequest::Kind::Normal);
    EXPECT_EQ(rig.shell.made[0].width, 1280u);
    EXPECT_EQ(rig.shell.made[0].height, 720u);
    EXPECT_TRUE(rig.shell.pointer.at(first));

    rig.send(first, {false, false});  // a letter
    rig.app->window_event(first, {WindowEvent::Button{}});
    rig.app->window_event(first, {WindowEvent::Wheel{}});
    rig.app->window_event(first, {WindowEvent::Touch{}});
    rig.app->window_event(first, {WindowEvent::PointerMoved{0, 0}});
    // Hundreds of pixels from the first position, which would end the saver; a normal window lets
    // the pointer roam.
    rig.app->window_event(first, {WindowEvent::PointerMoved{900, 900}});
    rig.send(first, {true, true});  // a synthetic Escape
    EXPECT_FALSE(rig.app->ended());
    rig.send(first, {true, false});
    EXPECT_TRUE(rig.app->ended());

    // The first run has ended, so closing the window needs a new one.
    Rig closing(options_for(Mode{Mode::Window{}}));
    closing.app->resumed();
    closing.app->window_event(first, {WindowEvent::CloseRequested{}});
    EXPECT_TRUE(closing.app->ended());
    EXPECT_FALSE(closing.app->error().has_value());
}

TEST(App, FirstFrameAdvancesByNothingAndLaterFramesByTheClock) {
    Rig rig(options_for(Mode{Mode::Window{}}));
    rig.app->resumed();
    rig.redraw(first, 3.0);  // however long the start took
    rig.redraw(first, 0.016);
    rig.redraw(first, 7.0);  // a stall is clamped by the show
    const auto& clocks = rig.shell.logs.at(first)->show_clocks;
    ASSERT_EQ(clocks.size(), 3u);
    EXPECT_EQ(clocks[0], 0.0);
    EXPECT_DOUBLE_EQ(clocks[1], 0.016);
    // 0.016 from the frame before plus 0.1, the most a single step adds, in place of 7 s.
    EXPECT_DOUBLE_EQ(clocks[2], 0.116);
    EXPECT_THAT(rig.shell.logs.at(first)->scales, ::testing::Each(2.0f));
    // Every frame asks for the next one.
    EXPECT_EQ(std::count(rig.shell.redraws.begin(), rig.shell.redraws.end(), first), 4);
}

TEST(App, ResizesFollowTheWindowButAZeroSizeKeepsTheOldOne) {
    Rig rig(options_for(Mode{Mode::Window{}}));
    rig.app->resumed();
    // Held across the resizes, which works because a resize changes the same canvas. A canvas made
    // anew would have a log of its own, and this one would no longer change.
    CanvasLog& log = *rig.shell.logs.at(first);
    EXPECT_EQ(log.size, (PixelSize{640, 360}));
    // A size of zero, as a minimised window may report, must reach neither the canvas nor the
    // layout.
    rig.app->window_event(first, {WindowEvent::Resized{{0, 0}}});
    rig.redraw(first);
    EXPECT_EQ(log.size, (PixelSize{640, 360}));
    // The show keeps being laid out at the old size in points.
    Show expected(41);
    // 640 x 360 pixels at scale 2. The number of columns depends on the layout size, so equal
    // columns show that the old size is still in use.
    expected.advance(0, 320, 180);
    EXPECT_EQ(rig.app->screens().at(first).show.current().wall.cols, expected.current().wall.cols);

    rig.app->window_event(first, {WindowEvent::Resized{{1000, 500}}});
    rig.redraw(first, 0.01);
    EXPECT_EQ(log.size, (PixelSize{1000, 500}));
    Show resized(41);
    // 1000 x 500 pixels at scale 2.
    resized.advance(0, 500, 250);
    EXPECT_EQ(rig.app->screens().at(first).show.current().wall.cols, resized.current().wall.cols);
}

TEST(App, FpsReportsPresentedFramesAndTheSlowestGapEveryFiveSeconds) {
    Options o = options_for(Mode{Mode::Window{}});
    o.fps = true;
    o.scene = SceneId::named("dusk");
    Rig rig(o);
    rig.app->resumed();
    // 300 frames presented over 5.0 s, the longest gap between two of them 17.4 ms.
    const int64_t start = rig.now;
    // 300 frames have 299 gaps between them. With 297 of 16,720,135 ns and the two set below, they
    // add up to exactly 5,000,000,000 ns, so the report falls due on the very last frame.
    std::vector<int64_t> gaps(299, 16'720'135);
    gaps[150] = 17'400'000;
    gaps[298] = 16'719'905;
    rig.redraw(first);
    for (int64_t gap : gaps) {
        // Checked before each frame, so a report that came even one frame early would fail here.
        EXPECT_TRUE(rig.lines.empty()) << rig.lines[0];
        rig.now += gap;
        rig.redraw(first);
    }
    EXPECT_EQ(rig.now - start, 5'000'000'000);
    ASSERT_EQ(rig.lines.size(), 1u);
    // 300 frames in 5.0 s are 60.0 a second, and the gap of 17,400,000 ns is the slowest. The App
    // adds the line end; fps_line() gives the text without one.
    EXPECT_EQ(rig.lines[0], "60.0 fps, slowest frame 17.4 ms, Dusk\n");

    // The counters start again; frames that were not presented are not counted.
    rig.shell.logs.at(first)->presents = false;
    // 2.5 s of frames that are drawn but not presented: time passes for the report, the frame
    // count doesn't.
    for (int i = 0; i < 10; ++i)
        rig.redraw(first, 0.25);
    rig.shell.logs.at(first)->presents = true;
    for (int i = 0; i < 10; ++i)
        rig.redraw(first, 0.25);
    ASSERT_EQ(rig.lines.size(), 2u);
    // Ten presented frames over the whole 5 s give 2.0. The stretch with nothing presented does
    // not show up as a slowest frame; that stays at 250 ms.
    EXPECT_EQ(rig.lines[1], "2.0 fps, slowest frame 250.0 ms, Dusk\n");
}

TEST(App, FpsLineFormat) {
    EXPECT_EQ(fps_line(300, 5.0, 0.0174, SceneId::named("dusk").value()), "60.0 fps, slowest frame 17.4 ms, Dusk");
    // No frames at all must still give a readable line, with 5.2 s written as 5200.0 ms.
    EXPECT_EQ(fps_line(0, 5.2, 5.2, SceneId::named("zen").value()), "0.0 fps, slowest frame 5200.0 ms, Zen");
}

TEST(App, WithoutFpsNothingIsPrinted) {
    Rig rig(options_for(Mode{Mode::Saver{}}), 2);
    rig.app->resumed();
    for (int i = 0; i < 100; ++i) {
        // 100 rounds of 0.1 s make 10 s, twice the time after which a report would come.
        rig.redraw(first, 0.1);
        rig.redraw(second, 0.0);
    }
    EXPECT_TRUE(rig.lines.empty());
}

TEST(App, FailuresToMakeAWindowOrItsGpuEndTheRunWithTheMessage) {
    Rig window(options_for(Mode{Mode::Saver{}}), 3);
    // The first two windows are made and the third fails, so there is something to clean up.
    window.shell.fail_window_at = 2;
    window.app->resumed();
    EXPECT_EQ(window.app->error(), std::optional<std::string>("no more windows"));
    EXPECT_TRUE(window.shell.ended);
    EXPECT_THAT(window.shell.closed, ::testing::ElementsAre(first, second)) << "the windows made are dropped";

    Rig gpu(options_for(Mode{Mode::Window{}}));
    // One window makes one attempt, so a single entry is enough to fail the start.
    gpu.shell.canvas_failures = {"no graphics adapter found"};
    gpu.app->resumed();
    EXPECT_EQ(gpu.app->error(), std::optional<std::string>("no graphics adapter found"));
    EXPECT_TRUE(gpu.app->ended());
}

// Where a screen saver must blank the screen whatever happens (Windows), the saver's windows stay up
// without a GPU, black, ended by input as ever; the run then ends with the message. Other modes,
// and the saver elsewhere, end at once.
TEST(App, WithoutAGpuTheSaverCanStayBlackUntilInput) {
    for (bool blank : {true, false}) {
        Rig rig(options_for(Mode{Mode::Saver{}}), 2);
        rig.app->blank_without_gpu(blank);
        // One entry for each window at the start and the third for the later retry, so the GPU
        // stays missing throughout.
        rig.shell.canvas_failures = {"no graphics adapter found", "no graphics adapter found",
                                     "no graphics adapter found"};
        rig.app->resumed();
        EXPECT_EQ(rig.app->ended(), !blank) << blank;
        // The message is already there while the black saver still runs, so error() alone doesn't
        // tell that a run is over; ended() does.
        EXPECT_EQ(rig.app->error(), std::optional<std::string>("no graphics adapter found")) << blank;
        if (!blank) continue;
        EXPECT_EQ(rig.app->screens().size(), 2u);
        EXPECT_EQ(rig.shell.inputs_taken, 1) << "the keyboard is held as ever";
        // Half a second after the failed start, too soon for another attempt: the count stays at
        // the two made by resumed().
        rig.redraw(first, 0.5);
        EXPECT_EQ(rig.shell.canvases_made, 2) << "not asked again every frame";
        rig.redraw(first, 0.6);  // a second on: asked again, in vain
        EXPECT_EQ(rig.shell.canvases_made, 3);
        rig.send(first, {false, false});
        EXPECT_TRUE(rig.app->ended()) << "a key ends it";
        EXPECT_EQ(rig.app->error(), std::optional<std::string>("no graphics adapter found"));
    }
    // A GPU that comes after all: the saver draws, and ends without an error.
    Rig late(options_for(Mode{Mode::Saver{}}));
    late.app->blank_without_gpu(true);
    // Fails the attempt at the start and lets the next one through.
    late.shell.canvas_failures = {"no graphics adapter found", ""};
    late.app->resumed();
    // 1.1 s is past the wait of a second; the canvas is made and draws within this same redraw.
    late.redraw(first, 1.1);
    EXPECT_EQ(late.shell.logs.at(first)->draws, 1);
    late.send(first, {false, false});
    EXPECT_TRUE(late.app->ended());
    // Getting a canvas clears the message kept from the start; otherwise this good run would end
    // as a failure.
    EXPECT_EQ(late.app->error(), std::nullopt);

    Rig window(options_for(Mode{Mode::Window{}}));
    window.app->blank_without_gpu(true);
    window.shell.canvas_failures = {"no graphics adapter found"};
    window.app->resumed();
    EXPECT_TRUE(window.app->ended()) << "only the saver stays";
}

TEST(App, EmbedDrawsInTheNamedWindowAndTakesNoInput) {
    Rig rig(options_for(Mode{Mode::Embed{0x1a}}));
    rig.app->resumed();
    ASSERT_EQ(rig.shell.made.size(), 1u);
    EXPECT_EQ(rig.shell.made[0].kind, WindowRequest::Kind::Foreign);
    EXPECT_EQ(rig.shell.made[0].foreign, 0x1au);
    EXPECT_FALSE(rig.shell.made[0].root);
    EXPECT_TRUE(rig.shell.pointer.empty()) << "the pointer belongs to the other program";
    // A real Escape, which would end both the saver and a normal window.
    rig.send(first, {true, false});
    rig.app->window_event(first, {WindowEvent::Button{}});
    rig.app->window_event(first, {WindowEvent::PointerMoved{0, 0}});
    rig.app->window_event(first, {WindowEvent::PointerMoved{500, 0}});
    EXPECT_FALSE(rig.app->ended());
    rig.redraw(first);
    EXPECT_EQ(rig.shell.logs.at(first)->draws, 1);

    rig.app->window_event(first, {WindowEvent::Destroyed{}});
    EXPECT_TRUE(rig.app->ended());
    // 0x64 is 100, the id the shell gave the window, not the 0x1a asked for. Losing the host's
    // window is an error here, unlike in the saver.
    EXPECT_EQ(rig.app->error(), std::optional<std::string>("the window 0x64 is gone"));
}

// Windows' Control Panel preview (/p ID): a child of its window, drawn at the host's size as it
// changes; the host closing it (the Win32 shell reports that as a close) is the preview's normal end.
TEST(App, WindowsPreviewFollowsItsHostAndEndsWithIt) {
    // windows_switches() turns the Windows form into arguments that Options::parse() takes; the
    // capital P must work too, and the number is read as decimal.
    auto parsed = Options::parse(windows_switches({"/P", "4242"}), 41);
    // Parsing may give something other than Options; stopping here keeps std::get below from
    // throwing.
    ASSERT_TRUE(std::holds_alternative<Options>(parsed));
    Rig rig(std::get<Options>(parsed));
    rig.app->resumed();
    ASSERT_EQ(rig.shell.made.size(), 1u);
    EXPECT_EQ(rig.shell.made[0].kind, WindowRequest::Kind::Foreign);
    EXPECT_EQ(rig.shell.made[0].foreign, 4242u);
    rig.redraw(first);
    // The size alone changes, with no new canvas: the log goes on and counts two draws in the end.
    rig.app->window_event(first, {WindowEvent::Resized{{152, 112}}});
    rig.redraw(first, 0.016);
    EXPECT_EQ(rig.shell.logs.at(first)->size, (PixelSize{152, 112}));
    EXPECT_EQ(rig.shell.logs.at(first)->draws, 2);
    rig.app->window_event(first, {WindowEvent::Key{false, false}});
    EXPECT_FALSE(rig.app->ended()) << "the preview takes no input";
    // A close is a normal end here, while Destroyed in the embedded mode above leaves an error.
    rig.app->window_event(first, {WindowEvent::CloseRequested{}});
    EXPECT_TRUE(rig.app->ended());
    EXPECT_FALSE(rig.app->error().has_value());
}

TEST(App, AStopSignalEndsTheRunWithoutAnError) {
    Rig rig(options_for(Mode{Mode::Embed{0, true}}));
    rig.app->resumed();
    rig.app->stop();
    EXPECT_TRUE(rig.app->ended());
    EXPECT_TRUE(rig.shell.ended);
    EXPECT_FALSE(rig.app->error().has_value());
    // A redraw asked for before the stop may still arrive; it must find the run over and draw
    // nothing.
    rig.redraw(first);
    EXPECT_EQ(rig.shell.logs.at(first)->draws, 0) << "nothing is drawn after the end";
}

TEST(App, ALostDeviceIsMadeAgainAndTheSameShowGoesOn) {
    Rig rig(options_for(Mode{Mode::Window{}}));
    rig.app->resumed();
    rig.redraw(first);
    rig.redraw(first, 0.05);
    // Holds the old log by its own pointer, since the canvas made next takes its place in the map.
    std::shared_ptr<CanvasLog> old_log = rig.shell.logs.at(first);
    old_log->lost = true;

    // The first attempt fails (the driver is still resetting); the next comes a second later.
    rig.shell.canvas_failures = {"no graphics adapter found", ""};
    rig.redraw(first, 0.05);
    // The canvas of the start and the failed retry, which comes in the very frame that finds the
    // device lost.
    EXPECT_EQ(rig.shell.canvases_made, 2);
    // Half a second in all, still within the wait after the failed attempt.
    for (int i = 0; i < 5; ++i)
        rig.redraw(first, 0.1);
    EXPECT_EQ(rig.shell.canvases_made, 2) << "not tried again every frame";
    // Now 1.1 s after the failed attempt, so the next one is made, and it succeeds.
    rig.redraw(first, 0.6);
    EXPECT_EQ(rig.shell.canvases_made, 3);
    EXPECT_FALSE(rig.app->ended());

    const CanvasLog& fresh = *rig.shell.logs.at(first);
    ASSERT_NE(&fresh, old_log.get());
    EXPECT_EQ(fresh.size, old_log->size) << "made at the size the window had";
    // The new canvas draws in the redraw that made it, and nothing from before carries over into
    // its log.
    ASSERT_EQ(fresh.show_clocks.size(), 1u);
    // The show was advanced all along: 0.05 + 0.05 + five times 0.1 + 0.1 (0.6 clamped).
    EXPECT_NEAR(fresh.show_clocks[0], 0.7, 1e-9);
}

TEST(App, MonitorsComingAndGoingKeepEveryOneCoveredUntilInputEndsTheSaver) {
    Rig rig(options_for(Mode{Mode::Saver{}}, 41), 2);
    rig.app->resumed();
    rig.app->window_event(second, {WindowEvent::MonitorGone{}});
    EXPECT_FALSE(rig.app->ended());
    // Only the window of the monitor that went is closed; the other goes on drawing.
    EXPECT_THAT(rig.shell.closed, ::testing::ElementsAre(second));
    EXPECT_EQ(rig.app->screens().count(second), 0u);
    rig.redraw(first, 0.1);
    EXPECT_EQ(rig.shell.logs.at(first)->draws, 1);

    // The last monitor gone: its window stays (holding the keyboard) for the next one.
    rig.app->window_event(first, {WindowEvent::MonitorGone{}});
    EXPECT_FALSE(rig.app->ended());
    EXPECT_EQ(rig.shell.closed.size(), 1u);
    EXPECT_EQ(rig.app->screens().size(), 1u);

    // A monitor that comes with no window of ours gets one, with a show seeded one further on.
    rig.app->monitor_added(1);
    ASSERT_EQ(rig.shell.made.size(), 3u);
    EXPECT_EQ(rig.shell.made[2].kind, WindowRequest::Kind::FullScreen);
    EXPECT_EQ(rig.shell.made[2].monitor, std::optional<size_t>(1));
    // The window closed before still counts in FakeShell's list, so the third one made is 102.
    const WindowId third = 102;
    // Seeds 41 and 42 have been used. The next is 43, although the window with 42 is gone, so a
    // seed isn't used twice.
    EXPECT_EQ(rig.app->screens().at(third).show.scene().value, Show(43).scene().value);
    EXPECT_FALSE(rig.shell.pointer.at(third));
    EXPECT_EQ(rig.shell.redraws.back(), third);
    rig.redraw(third);
    EXPECT_EQ(rig.shell.logs.at(third)->draws, 1);
    EXPECT_EQ(rig.shell.inputs_taken, 1) << "the keyboard stays with the window that took it";

    // Input on a window added later ends the saver just as on the first ones.
    rig.send(third, {false, false});
    EXPECT_TRUE(rig.app->ended());
    EXPECT_FALSE(rig.app->error().has_value());

    // Only the saver covers new monitors.
    Rig window(options_for(Mode{Mode::Window{}}));
    window.app->resumed();
    window.app->monitor_added(1);
    EXPECT_EQ(window.shell.made.size(), 1u);
}

}  // namespace

namespace {

// Frames a window that asks again as soon as it has drawn (presenting takes no time: a software
// driver, a tiny window) gets in `seconds` at `hz`, the clock moving a millisecond at a time, with
// the frames taken at one instant counted apart.
struct Paced {
    int frames = 0;
    int most_at_once = 0;
};
// Moves the caller's clock, so a second call goes on where the first one stopped.
Paced pace(RedrawSchedule& schedule, WindowId window, double hz, int64_t& now, double seconds) {
    Paced paced;
    const int64_t end = now + static_cast<int64_t>(seconds * 1e9);
    for (; now < end; now += 1'000'000) {
        int at_once = 0;
        // wait() gives 0 when a redraw is due now, so this takes everything the schedule hands out
        // at one instant; a schedule that didn't pace would keep it here for ever.
        while (schedule.wait(now) == 0) {
            const auto due = schedule.take_due(now, [hz](WindowId) { return hz; });
            // If the schedule says something is due but hands out anything other than this window,
            // leave the loop instead of spinning at one instant.
            if (due != std::vector<WindowId>{window}) break;
            ++at_once;
            // Asks again at the same instant, which is what tempts the schedule into a burst.
            schedule.ask(window);
        }
        paced.frames += at_once;
        paced.most_at_once = std::max(paced.most_at_once, at_once);
    }
    return paced;
}

// Redraws are handed out no faster than the display refreshes, whatever presentation does.
TEST(RedrawSchedule, PacesEachWindowByItsDisplaysRate) {
    struct Case {
        double hz;
        int frames_in_a_second;
    };
    for (const Case c : {Case{50, 50}, Case{144, 144}, Case{0, 60}}) {  // 0: the display doesn't say
        RedrawSchedule schedule;
        int64_t now = 5'000'000'000;
        schedule.ask(1);
        // The frames of this first second are thrown away, so only the steady pace is measured.
        pace(schedule, 1, c.hz, now, 1.0);  // past the first frames
        const Paced paced = pace(schedule, 1, c.hz, now, 1.0);
        // The clock moves in steps of 1 ms, which don't divide the 6.94 ms between frames at 144
        // Hz, so a second may hold one frame more or less.
        EXPECT_NEAR(paced.frames, c.frames_in_a_second, 1) << c.hz;
        EXPECT_EQ(paced.most_at_once, 1) << c.hz;
    }
}

TEST(RedrawSchedule, AStallCostsFramesButNeverBringsABurst) {
    RedrawSchedule schedule;
    int64_t now = 5'000'000'000;
    schedule.ask(7);
    pace(schedule, 7, 100, now, 0.5);
    // Moves the clock without asking the schedule for anything; at 100 Hz that is a hundred frames
    // missed.
    now += 1'000'000'000;  // a second without a frame
    const Paced after = pace(schedule, 7, 100, now, 0.5);
    // The hundred frames the stall cost are not made up: at most the one due and the one frame of
    // slack the schedule keeps.
    EXPECT_LE(after.most_at_once, 2);
    // Half a second at 100 Hz is 50 frames. The few to spare cover the slack after the stall, not
    // a catching up.
    EXPECT_NEAR(after.frames, 50, 3);
}

TEST(RedrawSchedule, WindowsAskOnceAndComeInTheOrderTheyAsked) {
    RedrawSchedule schedule;
    const auto hz = [](WindowId) { return 60.0; };
    EXPECT_EQ(schedule.wait(0), -1) << "nothing asked for";
    schedule.ask(2);
    schedule.ask(1);
    // Asking again changes nothing: window 2 keeps its first place and comes only once.
    schedule.ask(2);
    // A window that has had no frame yet is due at once; it has no earlier frame to keep a
    // distance from.
    EXPECT_EQ(schedule.wait(0), 0);
    EXPECT_EQ(schedule.take_due(0, hz), (std::vector<WindowId>{2, 1}));
    // Handing out a redraw uses up the request, so a window must ask again for its next frame.
    EXPECT_EQ(schedule.wait(0), -1);
}

TEST(RedrawSchedule, AForgottenWindowIsNeitherDueNorWaitedFor) {
    RedrawSchedule schedule;
    schedule.ask(3);
    schedule.forget(3);
    EXPECT_EQ(schedule.wait(0), -1);
    EXPECT_TRUE(schedule.take_due(0, [](WindowId) { return 60.0; }).empty());
    // With no monitors the rate is 0, which the schedule takes as a display that doesn't say and
    // paces at 60.
    EXPECT_EQ(fastest_refresh({}), 0.0);
    MonitorArea slow, fast;
    slow.refresh = 59.94;
    fast.refresh = 144;
    EXPECT_EQ(fastest_refresh({slow, fast}), 144.0);
}

}  // namespace

namespace {

// Height and refresh are the same for all, so the monitors here differ only in key, place and
// width.
MonitorArea monitor(uint64_t key, int32_t x, uint32_t width) {
    MonitorArea a;
    a.key = key;
    a.x = x;
    a.width = width;
    a.height = 1080;
    a.refresh = 60;
    return a;
}

// Monitors are known by their key: one that stays but moves or changes size is the same monitor,
// one whose key is gone is gone, and a new key is a monitor no window covers yet.
TEST(MonitorChanges, FollowsMonitorsByTheirKeys) {
    const std::vector<std::pair<WindowId, MonitorArea>> covering = {
        {10, monitor(1, 0, 1920)}, {11, monitor(2, 1920, 1920)}, {12, monitor(3, 3840, 1280)}};
    // In another order than the windows, so matching by position would fail. Key 2 has moved and
    // grown, key 1 is unchanged, key 3 is missing and key 4 is new.
    const std::vector<MonitorArea> now = {monitor(4, 5120, 800), monitor(2, 0, 2560), monitor(1, 0, 1920)};
    const MonitorChanges changes = monitor_changes(covering, now);
    ASSERT_EQ(changes.moved.size(), 1u);
    EXPECT_EQ(changes.moved[0].first, 11u);
    // The change carries the monitor's new area, from which the window can be placed again.
    EXPECT_EQ(changes.moved[0].second, now[1]);
    EXPECT_EQ(changes.gone, std::vector<WindowId>{12});
    // An index into now, where key 4 stands first; it is not a key.
    EXPECT_EQ(changes.uncovered, std::vector<size_t>{0});

    // The same monitors with the same areas must give no changes, or windows would be placed again
    // for nothing.
    const MonitorChanges none = monitor_changes(covering, {monitor(1, 0, 1920), monitor(2, 1920, 1920),
                                                           monitor(3, 3840, 1280)});
    EXPECT_TRUE(none.moved.empty() && none.gone.empty() && none.uncovered.empty());
    // With no windows yet every monitor is uncovered, in the order of the list.
    EXPECT_EQ(monitor_changes({}, now).uncovered, (std::vector<size_t>{0, 1, 2}));
}

}  // namespace
