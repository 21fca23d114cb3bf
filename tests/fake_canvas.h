// A canvas without a GPU for the display loop's tests: it writes down what it was asked to draw.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "display.h"

// What a canvas was asked to do, shared with the test after the App owns the canvas.
struct CanvasLog {
    PixelSize size;
    bool presents = true;
    bool lost = false;
    std::vector<float> scales;        // one per draw
    std::vector<double> show_clocks;  // the show's clock at each draw
    int draws = 0;
};

class FakeCanvas final : public Canvas {
  public:
    explicit FakeCanvas(std::shared_ptr<CanvasLog> log) : log_(std::move(log)) {}
    bool draw(const Show& show, float scale) override {
        ++log_->draws;
        log_->scales.push_back(scale);
        log_->show_clocks.push_back(show.current().clock);
        return log_->presents && !log_->lost;
    }
    void resize(PixelSize size) override {
        if (size.width && size.height) log_->size = size;
    }
    PixelSize size() const override { return log_->size; }
    bool lost() const override { return log_->lost; }

  private:
    std::shared_ptr<CanvasLog> log_;
};
