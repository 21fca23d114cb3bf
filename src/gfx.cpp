#include "gfx.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

WGPUTextureFormat without_srgb(WGPUTextureFormat format) {
    switch (format) {
        case WGPUTextureFormat_RGBA8UnormSrgb:
            return WGPUTextureFormat_RGBA8Unorm;
        case WGPUTextureFormat_BGRA8UnormSrgb:
            return WGPUTextureFormat_BGRA8Unorm;
        default:
            return format;
    }
}

std::optional<FormatChoice> choose_format(const std::vector<WGPUTextureFormat>& formats) {
    if (formats.empty()) return std::nullopt;
    auto plain = std::find_if(formats.begin(), formats.end(), [](WGPUTextureFormat f) { return without_srgb(f) == f; });
    WGPUTextureFormat format = plain != formats.end() ? *plain : formats.front();
    return FormatChoice{format, without_srgb(format)};
}

std::variant<Gfx, std::string> Gfx::create(gpu::Instance instance, gpu::Surface surface, uint32_t width,
                                           uint32_t height) {
    Gfx gfx;
    gfx.instance_ = std::move(instance);
    // A window that went away under the set-up makes Dawn write its own lines; what failed is said
    // by the caller.
    gpu::QuietStderr quiet;

    WGPURequestAdapterOptions options;
    options.powerPreference = WGPUPowerPreference_LowPower;
    options.forceFallbackAdapter = WGPU_FALSE;
    options.compatibleSurface = surface.get();
    gfx.adapter_ = gpu::request_adapter(gfx.instance_.get(), options);
    if (!gfx.adapter_) return std::string("no graphics adapter found");

    auto device = gpu::request_device(gfx.instance_.get(), gfx.adapter_.get(), gfx.lost_.get());
    if (auto* message = std::get_if<std::string>(&device)) return *message;
    auto& made = std::get<gpu::DeviceAndQueue>(device);
    gfx.device_ = std::move(made.device);
    gfx.queue_ = std::move(made.queue);
    gfx.surface_ = std::move(surface);

    // A failed query leaves the capabilities empty, which is reported as no format.
    WGPUSurfaceCapabilities capabilities;
    wgpuSurfaceGetCapabilities(gfx.surface_.get(), gfx.adapter_.get(), &capabilities);
    std::vector<WGPUTextureFormat> formats(capabilities.formats, capabilities.formats + capabilities.formatCount);
    const bool opaque = std::find(capabilities.alphaModes, capabilities.alphaModes + capabilities.alphaModeCount,
                                  WGPUCompositeAlphaMode_Opaque) != capabilities.alphaModes + capabilities.alphaModeCount;
    wgpuSurfaceCapabilitiesFreeMembers(capabilities);
    auto choice = choose_format(formats);
    if (!choice) return std::string("the screen offers no format");
    // The picture is opaque; a window with an alpha channel (an X window of a 32-bit visual) can't
    // take it as such, and the GPU library presents nothing else.
    if (!opaque) return std::string("the window has an alpha channel: the GPU can't show an opaque picture in it");
    gfx.alpha_mode_ = WGPUCompositeAlphaMode_Opaque;
    gfx.format_ = choice->format;
    gfx.view_format_ = choice->view_format;

    if (const uint32_t side = gpu::max_texture_side(gfx.device_.get())) gfx.max_side_ = side;
    // Presenting takes the window's own size on most systems (X11, Windows): a window larger than
    // the GPU draws can't be drawn in at all. (One that grows past it later is drawn again once it
    // is back within it.)
    if (width > gfx.max_side_ || height > gfx.max_side_) {
        char message[128];
        std::snprintf(message, sizeof message, "the window is %u x %u pixels, larger than the GPU draws (%u)", width,
                      height, gfx.max_side_);
        return std::string(message);
    }
    gfx.width_ = std::max(width, 1u);
    gfx.height_ = std::max(height, 1u);
    gfx.configure();
    gfx.renderer_.emplace(gfx.device_.get(), gfx.view_format_);
    return gfx;
}

namespace {

// After its device is lost, releasing a configured surface crashes inside Dawn (its swap chain is
// detached through the dead device). A lost device is rare, so such a surface is kept, reachable,
// until the process ends.
void keep_for_good(gpu::Surface surface) {
    static std::mutex guard;
    static std::vector<gpu::Surface>* kept = new std::vector<gpu::Surface>();
    std::lock_guard<std::mutex> lock(guard);
    kept->push_back(std::move(surface));
}

}  // namespace

Gfx::~Gfx() {
    if (!surface_ || !configured_) return;
    if (lost()) {
        keep_for_good(std::move(surface_));
        return;
    }
    wgpuSurfaceUnconfigure(surface_.get());
}

void Gfx::configure() {
    WGPUSurfaceConfiguration config;
    config.device = device_.get();
    config.format = format_;
    config.usage = WGPUTextureUsage_RenderAttachment;
    config.width = width_;
    config.height = height_;
    if (view_format_ != format_) {
        config.viewFormatCount = 1;
        config.viewFormats = &view_format_;
    }
    config.alphaMode = alpha_mode_;
    // Fifo is the synchronised mode every surface supports.
    config.presentMode = WGPUPresentMode_Fifo;
    wgpuSurfaceConfigure(surface_.get(), &config);
    configured_ = true;
}

bool Gfx::resize(uint32_t width, uint32_t height) {
    if (lost()) return false;
    if (width == 0 || height == 0) return false;
    // A window wider or taller than the GPU draws gets a picture of the largest size it draws.
    width = std::min(width, max_side_);
    height = std::min(height, max_side_);
    if (width == width_ && height == height_) return false;
    width_ = width;
    height_ = height;
    configure();
    return true;
}

bool Gfx::draw(const Sprites& sprites, float scale) {
    if (lost()) return false;
    WGPUSurfaceTexture current;
    wgpuSurfaceGetCurrentTexture(surface_.get(), &current);
    gpu::Texture texture(current.texture);
    switch (current.status) {
        case WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal:
        case WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal:
            break;
        case WGPUSurfaceGetCurrentTextureStatus_Timeout:
            return false;
        default:
            // Out of date (the window changed under the surface), lost, or out of memory: the
            // surface is configured again, or it would stay unusable for good.
            configure();
            return false;
    }

    WGPUTextureViewDescriptor view_descriptor;
    view_descriptor.format = view_format_;
    view_descriptor.dimension = WGPUTextureViewDimension_2D;
    view_descriptor.aspect = WGPUTextureAspect_All;
    view_descriptor.mipLevelCount = 1;
    view_descriptor.arrayLayerCount = 1;
    gpu::TextureView view(wgpuTextureCreateView(texture.get(), &view_descriptor));

    const float w = static_cast<float>(width_), h = static_cast<float>(height_);
    std::vector<Instance> list = sprites(w / scale, h / scale, scale);
    gpu::CommandBuffer commands = renderer_->draw(device_.get(), queue_.get(), view.get(), width_, height_, list);
    WGPUCommandBuffer submit[1] = {commands.get()};
    wgpuQueueSubmit(queue_.get(), 1, submit);
    wgpuSurfacePresent(surface_.get());
    return true;
}
