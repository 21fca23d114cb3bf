// Drawing without a window: a device that needs no screen, off-screen targets, read-back of the
// pixels and PNG files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "picture_file.h"
#include "render.h"
#include "sprite.h"
#include "webgpu.h"

// A GPU device and its queue with no surface. The instance is kept because every wait goes through it.
struct Headless {
    gpu::Instance instance;
    gpu::Adapter adapter;
    gpu::Device device;
    gpu::Queue queue;
};

// A device and queue, or "no graphics adapter found", or the library's message for a refused device.
std::variant<Headless, std::string> headless();

// The largest width or height of a two-dimensional texture on this device.
uint32_t max_texture_size(const Headless& gpu);

// Refuses sizes the device cannot hold (a zero side, a side beyond its textures, or with
// `read_back` a picture beyond its largest buffer), instead of drawing into an invalid texture.
std::optional<std::string> check_size(const Headless& gpu, uint32_t width, uint32_t height, bool read_back);

// An off-screen colour target in the pictures' format (8-bit RGBA, no sRGB encoding) and its view.
struct Target {
    gpu::Texture texture;
    gpu::TextureView view;
};
constexpr WGPUTextureFormat picture_format = WGPUTextureFormat_RGBA8Unorm;
Target make_target(const Headless& gpu, const char* label, uint32_t width, uint32_t height, WGPUTextureUsage usage);

// Draws `instances` into `target` with `renderer`, submits, and waits without a time limit until the
// device has finished all submitted work. Nothing, or the library's message when the wait failed.
std::optional<std::string> draw_and_wait(const Headless& gpu, Renderer& renderer, const Target& target, uint32_t width,
                                         uint32_t height, const std::vector<Instance>& instances);

// Pixels as rows of 8-bit red, green, blue, alpha, top to bottom, without padding.
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// Bytes per row of the read-back buffer: width x 4 rounded up to a multiple of 256.
uint32_t padded_row(uint32_t width);

// An off-screen target and the buffer its pixels are copied into, of one size, kept from frame to
// frame by whoever reads back many (making both is a good part of a frame's cost).
class Readback {
  public:
    // The size must have passed check_size(..., true).
    Readback(const Headless& gpu, uint32_t width, uint32_t height);
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

    // Rows of 8-bit RGBA pixels, `stride` bytes apart, readable until the call it was given to returns.
    using Rows = std::function<void(const uint8_t* pixels, uint32_t stride)>;
    // Renders `instances` with `renderer` (made for picture_format), waits for the pixels and
    // hands them to `rows`; or the message of what failed.
    std::optional<std::string> render(const Headless& gpu, Renderer& renderer, const std::vector<Instance>& instances,
                                      const Rows& rows);

  private:
    uint32_t width_, height_;
    Target target_;
    gpu::Buffer buffer_;
};

// Renders `instances` off screen at width x height with `renderer` (made for picture_format) and
// reads the pixels back; or the message of what failed.
std::variant<Picture, std::string> render_picture(const Headless& gpu, Renderer& renderer, uint32_t width,
                                                  uint32_t height, const std::vector<Instance>& instances);

// Writes the picture as an 8-bit RGBA PNG with only the header, image data and end chunks. The
// whole file is encoded in memory first, so a failing encoder touches nothing; then it goes to the
// path with write_picture_file's guarantees (picture_file.h).
std::optional<std::string> write_png(const std::string& path, const Picture& picture);

// One picture from a fresh device: render the list at width x height and write it to `path`.
std::optional<std::string> snapshot(const std::string& path, uint32_t width, uint32_t height,
                                    const std::vector<Instance>& instances);
