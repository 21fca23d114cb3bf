// One progress line on a terminal for work that takes more than a couple of seconds: done and
// total, the time left and, for a show whose seed came from the clock, that seed, so that a
// picture someone liked can be made again. Erased when the work ends. Nothing at all when the
// output is not a terminal, so scripts see exactly the program's own output.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class Progress {
  public:
    using Clock = std::function<double()>;                 // seconds, monotonic
    using Sink = std::function<void(const std::string&)>;  // writes text as it is

    // On standard error, when it is a terminal.
    static Progress on_stderr(const char* units, uint64_t total, std::optional<uint64_t> clock_seed);

    // `units` names what is counted ("pictures"); `shown` false makes a progress that prints nothing.
    Progress(const char* units, uint64_t total, std::optional<uint64_t> clock_seed, bool shown, Clock now, Sink out);
    Progress(Progress&&) = default;
    Progress& operator=(Progress&&) = delete;
    ~Progress();

    // `done` of the total are finished; the line appears after the first two seconds and is
    // redrawn at most four times a second.
    void update(uint64_t done);
    // Erases the line, if it was drawn.
    void end();

    static constexpr double delay = 2.0;
    static constexpr double interval = 0.25;

  private:
    std::string line(uint64_t done, double elapsed) const;

    const char* units_;
    uint64_t total_;
    std::optional<uint64_t> clock_seed_;
    bool shown_;
    Clock now_;
    Sink out_;
    double start_ = 0;
    double last_ = -1;
    bool drawn_ = false;
};

// "12 s", "2 min 5 s", "1 h 20 min": a time left, rounded up to the unit shown.
std::string time_left(double seconds);
