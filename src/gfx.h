// A window's GPU drawing: its presentation surface, the device and queue, the surface
// configuration and one Renderer. Turns a frame's sprites into a presented picture.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "render.h"
#include "show.h"
#include "sprite.h"
#include "webgpu.h"

// The surface format to configure and the format frames are rendered in (never an sRGB one, so
// colours are stored as they are).
struct FormatChoice {
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
    WGPUTextureFormat view_format = WGPUTextureFormat_Undefined;
};

// The first format without sRGB encoding, else the first format; nothing for an empty list.
std::optional<FormatChoice> choose_format(const std::vector<WGPUTextureFormat>& formats);

// The format with its sRGB encoding removed (the same format when it has none).
WGPUTextureFormat without_srgb(WGPUTextureFormat format);

class Gfx {
  public:
    // Sprites of a frame, given the size in points and the scale (pixels per point).
    using Sprites = std::function<std::vector<Instance>(float w_points, float h_points, float scale)>;

    // Takes the instance and the window's surface; width and height are the window's inner size in
    // physical pixels. A Gfx, or "no graphics adapter found", the library's message for a refused
    // device, or "the screen offers no format".
    static std::variant<Gfx, std::string> create(gpu::Instance instance, gpu::Surface surface, uint32_t width,
                                                 uint32_t height);

    Gfx(Gfx&&) = default;
    Gfx& operator=(Gfx&&) = delete;
    ~Gfx();

    // Draws and presents one frame; false when no frame could be presented (it is skipped).
    bool draw(const Sprites& sprites, float scale);
    // One frame of a show, at the configured size in points.
    bool draw(const Show& show, float scale) {
        return draw([&show](float w, float h, float s) { return show.sprites(w, h, s); }, scale);
    }

    // Configures the surface at a new size, each side at most the GPU's largest texture; a zero
    // side or an unchanged size is ignored. True when the surface was configured again.
    bool resize(uint32_t width, uint32_t height);

    // The device was lost (a driver reset, a suspended machine) or destroyed: nothing more can be
    // drawn with this Gfx, and its owner makes a new one.
    bool lost() const { return lost_->load(); }

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    WGPUTextureFormat format() const { return format_; }
    WGPUTextureFormat view_format() const { return view_format_; }
    WGPUDevice device() const { return device_.get(); }

  private:
    Gfx() = default;
    void configure();

    // Declared so that the surface goes before the device (the other way round crashes Dawn), and
    // the flag the device's loss callback writes after everything.
    std::unique_ptr<std::atomic<bool>> lost_ = std::make_unique<std::atomic<bool>>(false);
    gpu::Instance instance_;
    gpu::Adapter adapter_;
    gpu::Device device_;
    gpu::Queue queue_;
    std::optional<Renderer> renderer_;
    gpu::Surface surface_;

    WGPUTextureFormat format_ = WGPUTextureFormat_Undefined;
    WGPUTextureFormat view_format_ = WGPUTextureFormat_Undefined;
    WGPUCompositeAlphaMode alpha_mode_ = WGPUCompositeAlphaMode_Auto;
    uint32_t width_ = 1, height_ = 1;
    uint32_t max_side_ = 8192;  // the device's largest texture side
    bool configured_ = false;   // a set-up that failed before configuring leaves nothing to undo
};
