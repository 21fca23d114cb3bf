// What the window shells of the desktops (X11, Cocoa, Win32) do alike, done once: the table of
// windows and the monitors the saver's windows cover, the round of the event loop, the redraw
// schedule, following the monitors (a moved one moves its window, one that went takes its window,
// one that came gets the window waiting for it or a new one), telling each window when it can or
// can't be seen, and handing the input on when the window holding it closes. A platform's shell
// derives from it with its own record of a window (`Native`) and says how each step is done there.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "display.h"

template <class Native>
class DesktopShell : public Shell {
  public:
    struct Entry {
        Native native;
        WindowRequest::Kind kind = WindowRequest::Kind::Normal;
        std::optional<MonitorArea> area;  // the saver's: the monitor covered; none while there is none
        int32_t screen = 0;               // the display's screen it was made on, and stays on
        bool visible = true;              // as last told to the app
        bool saver() const { return kind == WindowRequest::Kind::FullScreen; }
    };

    void run(App& app) final {
        app_ = &app;
        app.resumed();
        while (!ended_) {
            const int64_t now = monotonic_nanoseconds();
            wait_for_events(sooner(schedule_.wait(now), next_look(now)));
            dispatch_events();
            if (stop_requested()) app.stop();
            if (!ended_) follow_desktop();
            deliver_redraws();
            after_round();
        }
        app_ = nullptr;
    }

    // As found when the shell was made, and followed since.
    size_t monitor_count() final { return areas_.size(); }

    std::variant<WindowId, std::string> make_window(const WindowRequest& request) final {
        std::optional<MonitorArea> area;
        bool waiting = false;  // no monitor to cover: made where one will come, drawing nothing
        if (request.kind == WindowRequest::Kind::FullScreen) {
            if (request.monitor && *request.monitor < areas_.size()) {
                area = areas_[*request.monitor];
            } else if (!areas_.empty()) {
                area = areas_.front();
            } else {
                area = whole_desktop();
                if (!area) return std::string("there is no monitor to cover");
                waiting = true;
            }
        }
        WindowId id = next_id_++;
        auto made = open_window(id, request, area);
        if (auto* message = std::get_if<std::string>(&made)) return std::move(*message);
        Entry& entry = windows_[id];
        entry.native = std::move(std::get<Native>(made));
        entry.kind = request.kind;
        if (area) entry.screen = area->screen;
        if (!waiting) entry.area = area;
        window_made(entry);
        return id;
    }

    // The first of the saver's windows takes the keyboard and the pointer.
    std::optional<std::string> take_input() final {
        const WindowId holder = first_saver_window();
        if (!holder) return std::string("there is no window to take the keyboard for");
        if (auto refused = grab_input(windows_.at(holder))) return refused;
        input_holder_ = holder;
        return std::nullopt;
    }

    void request_redraw(WindowId id) final {
        if (windows_.count(id)) schedule_.ask(id);
    }

    void close_window(WindowId id) final {
        auto found = windows_.find(id);
        if (found == windows_.end()) return;
        Native native = std::move(found->second.native);
        windows_.erase(found);
        schedule_.forget(id);
        close_native(native);
        // The input goes with its window: another of ours takes it first.
        if (input_holder_ == id) {
            input_holder_ = 0;
            if (first_saver_window() && take_input() && app_) app_->stop();
        }
    }

    void end() final { ended_ = true; }

  protected:
    // The monitors as the platform lists them now.
    virtual std::vector<MonitorArea> monitors_now() = 0;
    // Where the saver's window waits while no monitor is listed; none: it can't be made then.
    virtual std::optional<MonitorArea> whole_desktop() { return std::nullopt; }
    // Makes the window: over `area` for the saver's. `id` may be changed (another program's window
    // is known by its own id).
    virtual std::variant<Native, std::string> open_window(WindowId& id, const WindowRequest& request,
                                                          const std::optional<MonitorArea>& area) = 0;
    // The window is in the table now.
    virtual void window_made(Entry&) {}
    // The window is out of the table; it goes now or once the events being handled are through.
    virtual void close_native(Native& native) = 0;
    // Puts a saver window over its monitor's area as it is now, on top.
    virtual void place(Entry& entry) = 0;
    // Takes the keyboard and the pointer for the window; nothing, or why they can't be had.
    virtual std::optional<std::string> grab_input(Entry& holder) = 0;
    // Whether the window can be seen, as far as the platform can tell.
    virtual bool can_be_seen(const Entry& entry) = 0;
    // Waits until events come, a stop signal arrives or the time is up (nanoseconds; -1: no limit,
    // 0: not at all).
    virtual void wait_for_events(int64_t nanoseconds) = 0;
    // Hands every event that came to the app (through deliver).
    virtual void dispatch_events() = 0;
    // The platform's look at the desktop after the events: sets monitors_changed_ when they did.
    virtual void watch_desktop() {}
    // The end of a round of the loop.
    virtual void after_round() {}
    // Nanoseconds until the platform wants to look at the desktop again without an event (-1: not
    // before one comes).
    virtual int64_t next_look(int64_t) { return -1; }

    // Whether the window may draw its next frame now. A shell paced by its compositor says no while
    // the frame before is not yet shown, and asks for the redraw again once it is.
    virtual bool ready_for_frame(WindowId, Entry&) { return true; }

    // The redraws due now, each to its window.
    void deliver_redraws() {
        const int64_t now = monotonic_nanoseconds();
        const auto refresh = [&](WindowId id) {
            auto found = windows_.find(id);
            return found != windows_.end() && found->second.area ? found->second.area->refresh
                                                                   : fastest_refresh(areas_);
        };
        for (WindowId id : schedule_.take_due(now, refresh)) {
            if (ended_) break;
            auto found = windows_.find(id);
            if (found == windows_.end() || !ready_for_frame(id, found->second)) continue;
            app_->window_event(id, {WindowEvent::RedrawRequested{}});
        }
    }

    void deliver(WindowId id, const WindowEvent& event) {
        if (app_ && !ended_ && windows_.count(id)) app_->window_event(id, event);
    }

    WindowId first_saver_window() const {
        for (const auto& [id, e] : windows_) {
            if (e.saver()) return id;
        }
        return 0;
    }

    // For the derived shell's constructor: the monitors as they are when it is made.
    void find_monitors() { areas_ = monitors_now(); }

    App* app_ = nullptr;
    std::map<WindowId, Entry> windows_;
    std::vector<MonitorArea> areas_;
    RedrawSchedule schedule_;
    WindowId input_holder_ = 0;
    bool monitors_changed_ = false;
    bool ended_ = false;

  private:
    // The shorter of two waits, -1 being none.
    static int64_t sooner(int64_t a, int64_t b) {
        if (a < 0) return b;
        if (b < 0) return a;
        return std::min(a, b);
    }

    // What changed on the desktop since the last look: monitors, and which windows can be seen.
    void follow_desktop() {
        watch_desktop();
        if (ended_) return;
        if (monitors_changed_) {
            monitors_changed_ = false;
            follow_monitors();
        }
        if (ended_) return;
        std::vector<std::pair<WindowId, bool>> changed;
        for (auto& [id, e] : windows_) {
            const bool visible = can_be_seen(e) && (!e.saver() || e.area.has_value());
            if (visible != e.visible) {
                e.visible = visible;
                changed.emplace_back(id, visible);
            }
        }
        for (const auto& [id, visible] : changed)
            deliver(id, {WindowEvent::Visibility{visible}});
    }

    // Each saver window follows its monitor's area; a monitor that went away takes its window with
    // it (the app keeps the last one, which then waits for the next monitor on its screen), and a
    // monitor that came gets that waiting window or a new one.
    void follow_monitors() {
        areas_ = monitors_now();
        const MonitorChanges changes = follow_moved_monitors(
            windows_, areas_, [](const Entry& e) { return e.saver(); }, [this](Entry& e) { place(e); });
        for (WindowId id : changes.gone) {
            if (ended_) return;
            deliver(id, {WindowEvent::MonitorGone{}});
            auto kept = windows_.find(id);
            if (kept != windows_.end()) kept->second.area.reset();
        }
        for (size_t i : changes.uncovered) {
            if (ended_) return;
            const int32_t screen = areas_[i].screen;
            auto waiting = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) {
                return w.second.saver() && !w.second.area && w.second.screen == screen;
            });
            if (waiting != windows_.end()) {
                waiting->second.area = areas_[i];
                place(waiting->second);
            } else if (app_) {
                app_->monitor_added(i);
            }
        }
    }

    WindowId next_id_ = 1;
};
