// What every desktop shell does alike (DesktopShell), over a fake platform and the real App: the
// saver's windows following the monitors, waiting while there is none, visibility, and the input
// handed on when its window closes.
#include "desktop_shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_canvas.h"

namespace {

// Leaves y as MonitorArea sets it; the expected log lines count on that being 0, as in "over 800,0
// 1024x768".
MonitorArea monitor(uint64_t key, int32_t x, uint32_t width, uint32_t height) {
    MonitorArea a;
    a.key = key;
    a.x = x;
    a.width = width;
    a.height = height;
    a.refresh = 1e6;  // redraws due at once: the loop never waits in these tests
    return a;
}

// Written as "x,y widthxheight", such as "800,0 1024x768". The tests compare whole log lines, so a
// change of format here breaks their expectations.
std::string where(const MonitorArea& a) {
    return std::to_string(a.x) + "," + std::to_string(a.y) + " " + std::to_string(a.width) + "x" +
           std::to_string(a.height);
}

struct FakeNative {
    // The one thing a fake window knows about itself: set_seen() writes it and can_be_seen()
    // reports it to the shell.
    bool seen = true;
};

// A platform whose monitors, visibility and grab the test sets; each round of the loop runs the
// script's next step, and the loop is stopped once the script is done.
class FakeDesktop final : public DesktopShell<FakeNative> {
  public:
    using Step = std::function<void(FakeDesktop&)>;

    FakeDesktop(std::vector<MonitorArea> now, std::optional<MonitorArea> waiting_room, std::vector<Step> steps)
        : monitors(std::move(now)), whole(waiting_room), script(std::move(steps)) {
        // Called in the body, once monitors and whole are filled, so that an override such as
        // monitors_now() reads the test's list and not an empty one.
        find_monitors();
    }

    void show_pointer(WindowId, bool) override {}
    std::optional<std::pair<double, double>> pointer_position() override { return std::make_pair(0.0, 0.0); }
    PixelSize inner_size(WindowId) override { return {64, 36}; }
    double scale_factor(WindowId) override { return 1; }
    // The canvas and the map share one log, so a test can read the draws after the canvas has
    // gone. A second canvas for the same window would replace the entry, and the count would start
    // from 0.
    std::variant<std::unique_ptr<Canvas>, std::string> make_canvas(WindowId id, PixelSize size) override {
        auto drawn = std::make_shared<CanvasLog>();
        drawn->size = size;
        canvases[id] = drawn;
        return std::unique_ptr<Canvas>(new FakeCanvas(drawn));
    }

    // The test's hands.
    void monitors_change(std::vector<MonitorArea> now) {
        monitors = std::move(now);
        // Only raises the flag; the shell acts on it in its own loop. A step therefore sees the
        // effect of its change in a later step, not right after this call.
        monitors_changed_ = true;
    }
    // at() throws for a window that isn't open, so a step must not name one the shell has already
    // closed.
    void set_seen(WindowId id, bool seen) { windows_.at(id).native.seen = seen; }
    std::vector<WindowId> open() const {
        std::vector<WindowId> ids;
        for (const auto& [id, e] : windows_)
            ids.push_back(id);
        return ids;
    }
    // Gives 0 both for a window whose canvas never drew and for one that has no canvas, so a
    // waiting window needs no case of its own.
    int draws(WindowId id) const { return canvases.count(id) ? canvases.at(id)->draws : 0; }

    std::vector<MonitorArea> monitors;
    std::optional<MonitorArea> whole;
    std::vector<Step> script;
    // While set, grab_input() fails with this text; a step can set it midway to let the first grab
    // through and refuse a later one.
    std::optional<std::string> refuse_grab;
    std::vector<std::string> log;  // what the platform was asked, in order
    std::map<WindowId, std::shared_ptr<CanvasLog>> canvases;

  protected:
    std::vector<MonitorArea> monitors_now() override { return monitors; }
    std::optional<MonitorArea> whole_desktop() override { return whole; }
    // The id comes by reference and is left alone, so the shell's own number stands; that is why
    // the logs speak of windows 1, 2 and 3. Opening never fails here.
    std::variant<FakeNative, std::string> open_window(WindowId& id, const WindowRequest&,
                                                      const std::optional<MonitorArea>& area) override {
        log.push_back("open " + std::to_string(id) + (area ? " over " + where(*area) : ""));
        return FakeNative{};
    }
    // A native window doesn't know its id, so the log line can't name it; a test that cares which
    // window closed looks at open() afterwards.
    void close_native(FakeNative&) override { log.push_back("close"); }
    // The id isn't read from the entry but found by comparing addresses with those in windows_.
    // The area must be set by now, as it is read without a check.
    void place(Entry& e) override {
        for (const auto& [id, other] : windows_) {
            if (&other == &e) log.push_back("place " + std::to_string(id) + " over " + where(*e.area));
        }
    }
    std::optional<std::string> grab_input(Entry& e) override {
        for (const auto& [id, other] : windows_) {
            if (&other == &e) log.push_back("grab for " + std::to_string(id));
        }
        // The request is logged before it is answered, so a refused grab shows in the log as well.
        return refuse_grab;
    }
    bool can_be_seen(const Entry& e) override { return e.native.seen; }
    // Ignores the timeout, so a script runs through without sleeping.
    void wait_for_events(int64_t) override {}
    void dispatch_events() override {
        // One step for each call, counted on before it runs. The call after the last step stops
        // the app, so the last step's changes still get the rest of its round; an empty script
        // stops at the first call.
        if (step_ < script.size()) {
            script[step_++](*this);
        } else if (app_) {
            app_->stop();
        }
    }

  private:
    size_t step_ = 0;
};

Options saver_options() {
    Options o;
    o.mode = Mode{Mode::Saver{}};
    o.seed = 5;
    return o;
}

// Runs the saver over the fake desktop to the end of its script.
std::optional<std::string> run(FakeDesktop& desktop) {
    // The clock is the real one, not driven by hand; with a refresh of 1e6 a frame falls due after
    // a microsecond, so rounds draw without the test having to move time. Printed lines are
    // dropped.
    App app(saver_options(), desktop, monotonic_nanoseconds, [](const std::string&) {});
    desktop.run(app);
    return app.error();
}

// The keys 1 and 2 tell the monitors apart; right starts at x 800, where left ends.
const MonitorArea left = monitor(1, 0, 800, 600), right = monitor(2, 800, 1024, 768);

TEST(DesktopShell, WithNoMonitorTheSaverWaitsDrawingNothingUntilOneComes) {
    // Starts at -1 so that the check for 0 fails if the step that fills it never ran.
    int draws_while_waiting = -1;
    FakeDesktop desktop({}, monitor(0, 0, 1280, 1024),
                        {
                            [](FakeDesktop&) {},
                            [&](FakeDesktop& d) {
                                draws_while_waiting = d.draws(1);
                                // The two empty steps after this one give the loop rounds in which
                                // to place the window and draw before the script runs out.
                                d.monitors_change({left});
                            },
                            [](FakeDesktop&) {},
                            [](FakeDesktop&) {},
                        });
    EXPECT_EQ(run(desktop), std::nullopt);
    // One open, then a place: the window made over the whole desktop is moved onto the monitor,
    // not replaced, and so the grab it took at the start is not asked for again.
    EXPECT_THAT(desktop.log, ::testing::ElementsAre("open 1 over 0,0 1280x1024", "grab for 1", "place 1 over 0,0 800x600"));
    EXPECT_EQ(draws_while_waiting, 0);
    EXPECT_GT(desktop.draws(1), 0) << "it draws once the monitor came";
}

TEST(DesktopShell, WithoutASpaceToWaitInNoWindowIsMade) {
    FakeDesktop desktop({}, std::nullopt, {});
    // With an empty script a run that got as far as its loop would be stopped without an error, so
    // this message shows that it failed before that.
    EXPECT_EQ(run(desktop), "there is no monitor to cover");
    EXPECT_TRUE(desktop.log.empty());
}

TEST(DesktopShell, SaverWindowsFollowTheirMonitors) {
    // moved keeps key 2 with a new size, so it is the same monitor to the shell; third has a new
    // key and starts at 2080, which is 800 + 1280, the right edge of moved.
    const MonitorArea moved = monitor(2, 800, 1280, 720), third = monitor(3, 2080, 640, 480);
    std::vector<WindowId> after_gone;
    FakeDesktop desktop({left, right}, std::nullopt,
                        {
                            [&](FakeDesktop& d) { d.monitors_change({left, moved}); },
                            // The left monitor goes: its window closes, and the input goes to the other.
                            [&](FakeDesktop& d) { d.monitors_change({moved}); },
                            [&](FakeDesktop& d) {
                                // Read one step after the left monitor went, when the shell has
                                // had its round to close window 1.
                                after_gone = d.open();
                                // A new monitor gets a new window.
                                d.monitors_change({moved, third});
                            },
                            [](FakeDesktop&) {},
                        });
    EXPECT_EQ(run(desktop), std::nullopt);
    // The grab for 2 comes after the close, as window 1 held the input until then. Opening window
    // 3 brings no grab, since window 2 still holds it.
    EXPECT_THAT(desktop.log, ::testing::ElementsAre("open 1 over 0,0 800x600", "open 2 over 800,0 1024x768",
                                                    "grab for 1", "place 2 over 800,0 1280x720", "close",
                                                    "grab for 2", "open 3 over 2080,0 640x480"));
    EXPECT_THAT(after_gone, ::testing::ElementsAre(2));
    EXPECT_GT(desktop.draws(3), 0);
}

TEST(DesktopShell, TheLastWindowWaitsForTheNextMonitorOnItsScreen) {
    int draws_while_waiting = -1;
    FakeDesktop desktop({left}, std::nullopt,
                        {
                            [](FakeDesktop& d) { d.monitors_change({}); },
                            [&](FakeDesktop& d) { draws_while_waiting = d.draws(1); },
                            [&](FakeDesktop& d) {
                                // Nothing may be drawn between the step that took the count and
                                // this one. Frames from before the monitor went are already in the
                                // count and don't matter.
                                EXPECT_EQ(d.draws(1), draws_while_waiting) << "no frame while no monitor is on";
                                d.monitors_change({right});
                            },
                            [](FakeDesktop&) {},
                        });
    EXPECT_EQ(run(desktop), std::nullopt);
    // Although the key goes from 1 to 2, there is no close, no second open and no second grab: the
    // last window is kept and placed over the monitor that comes.
    EXPECT_THAT(desktop.log, ::testing::ElementsAre("open 1 over 0,0 800x600", "grab for 1", "place 1 over 800,0 1024x768"));
    EXPECT_GT(desktop.draws(1), draws_while_waiting);
}

TEST(DesktopShell, AWindowThatCantBeSeenDrawsNothing) {
    int draws_hidden = -1;
    FakeDesktop desktop({left}, std::nullopt,
                        {
                            [](FakeDesktop&) {},
                            [](FakeDesktop& d) { d.set_seen(1, false); },
                            [&](FakeDesktop& d) { draws_hidden = d.draws(1); },
                            [&](FakeDesktop& d) {
                                // A round lies between taking the count and this check, so a
                                // hidden window that still drew would show as a higher number.
                                EXPECT_EQ(d.draws(1), draws_hidden);
                                d.set_seen(1, true);
                            },
                            [](FakeDesktop&) {},
                            [](FakeDesktop&) {},
                        });
    EXPECT_EQ(run(desktop), std::nullopt);
    EXPECT_GT(desktop.draws(1), draws_hidden) << "it draws again once it can be seen";
}

TEST(DesktopShell, AWindowWhoseInputCantBeHandedOnEndsTheSaver) {
    FakeDesktop desktop({left, right}, std::nullopt,
                        {
                            [](FakeDesktop& d) {
                                // Set only now, after the grab for window 1 has succeeded, so that
                                // it is the handing on to window 2 that fails.
                                d.refuse_grab = "the keyboard is held by another program";
                                d.monitors_change({right});
                            },
                            [](FakeDesktop&) { ADD_FAILURE() << "the loop went on"; },
                        });
    EXPECT_EQ(run(desktop), std::nullopt) << "a stop, not a failure";
    // The log ends at the refused grab: window 1 is closed, window 2 is asked for the input, and
    // the loop doesn't reach the next step.
    EXPECT_THAT(desktop.log, ::testing::ElementsAre("open 1 over 0,0 800x600", "open 2 over 800,0 1024x768",
                                                    "grab for 1", "close", "grab for 2"));
}

}  // namespace
