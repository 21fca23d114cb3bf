/*
 * Draws sprites without a window and brings the pixels back to memory or into a PNG file. A
 * Renderer draws into an offscreen texture, and a Readback copies that texture into a mappable
 * buffer, waits, and hands the mapped rows to a callback. render_picture uses that callback to
 * strip the row padding, and snapshot chains device, renderer, picture and file. Failures travel
 * as text, either as the string of a variant or as an optional that is empty on success.
 */
#include "headless.h"

#include <png.h>

#include "picture_file.h"

// Works from instance to adapter to device and queue, each step needing the one before; the first
// refusal ends it with a message.
std::variant<Headless, std::string> headless() {
    Headless gpu;
    gpu.instance = gpu::make_instance();
    if (!gpu.instance) return std::string("no graphics adapter found");
    // Default options: there is no surface the adapter would have to be compatible with.
    gpu.adapter = gpu::request_adapter(gpu.instance.get(), WGPURequestAdapterOptions{});
    if (!gpu.adapter) return std::string("no graphics adapter found");
    auto device = gpu::request_device(gpu.instance.get(), gpu.adapter.get());
    if (auto* message = std::get_if<std::string>(&device)) return *message;
    auto& made = std::get<gpu::DeviceAndQueue>(device);
    gpu.device = std::move(made.device);
    gpu.queue = std::move(made.queue);
    return gpu;
}

uint32_t max_texture_size(const Headless& gpu) { return gpu::max_texture_side(gpu.device.get()); }

// The caller picks the usage: a target that is only drawn into needs no CopySrc, one that is read
// back does.
Target make_target(const Headless& gpu, const char* label, uint32_t width, uint32_t height, WGPUTextureUsage usage) {
    WGPUTextureDescriptor descriptor;
    descriptor.label = gpu::view(label);
    descriptor.usage = usage;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {width, height, 1};
    descriptor.format = picture_format;
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    Target target;
    target.texture = gpu::Texture(wgpuDeviceCreateTexture(gpu.device.get(), &descriptor));
    // A null descriptor gives a view of the whole texture in its own format.
    target.view = gpu::TextureView(wgpuTextureCreateView(target.texture.get(), nullptr));
    return target;
}

// Blocks until the queue has finished, so the target holds the complete picture on success;
// nothing is copied back.
std::optional<std::string> draw_and_wait(const Headless& gpu, Renderer& renderer, const Target& target, uint32_t width,
                                         uint32_t height, const std::vector<Instance>& instances) {
    gpu::CommandBuffer commands =
        renderer.draw(gpu.device.get(), gpu.queue.get(), target.view.get(), width, height, instances);
    WGPUCommandBuffer list[1] = {commands.get()};
    wgpuQueueSubmit(gpu.queue.get(), 1, list);
    return gpu::wait_idle(gpu.instance.get(), gpu.queue.get());
}

// Bytes per row at 4 a pixel, rounded up to the multiple of 256 that WebGPU demands for copies
// between textures and buffers. A width of 100 gives 400 bytes, padded to 512; a width of 64 gives
// exactly 256 and stays there.
uint32_t padded_row(uint32_t width) { return (width * 4 + 255) / 256 * 256; }

std::optional<std::string> check_size(const Headless& gpu, uint32_t width, uint32_t height, bool read_back) {
    WGPULimits limits;
    wgpuDeviceGetLimits(gpu.device.get(), &limits);
    if (width == 0 || height == 0) return std::string("a picture needs a width and a height of at least 1");
    // Tested before padded_row, which multiplies the width in 32 bits.
    if (width > limits.maxTextureDimension2D || height > limits.maxTextureDimension2D) {
        return std::to_string(width) + "x" + std::to_string(height) + " is larger than the GPU allows (" +
               std::to_string(limits.maxTextureDimension2D) + " pixels a side)";
    }
    // The buffer holds padded rows, so those are what is measured, in 64 bits: 32768 x 32768 needs
    // 2^32 bytes, which would wrap to 0 in 32. Without a read-back there is no buffer to limit.
    if (read_back && uint64_t{padded_row(width)} * height > limits.maxBufferSize) {
        return std::to_string(width) + "x" + std::to_string(height) + " is too large to read back from the GPU";
    }
    return std::nullopt;
}

// Makes the texture and the buffer once for a fixed size, and each render reuses them. The size is
// not checked here, so check_size has to come first, as in render_picture.
Readback::Readback(const Headless& gpu, uint32_t width, uint32_t height)
    : width_(width),
      height_(height),
      target_(make_target(gpu, "picture", width, height,
                          WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc)) {
    WGPUBufferDescriptor descriptor;
    descriptor.label = gpu::view("picture");
    // WebGPU lets a MapRead buffer be combined with CopyDst only, so the picture reaches it by a
    // copy.
    descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    descriptor.size = uint64_t{padded_row(width)} * height;
    buffer_ = gpu::Buffer(wgpuDeviceCreateBuffer(gpu.device.get(), &descriptor));
}

std::optional<std::string> Readback::render(const Headless& gpu, Renderer& renderer,
                                            const std::vector<Instance>& instances, const Rows& rows) {
    WGPUDevice device = gpu.device.get();
    gpu::CommandBuffer drawing =
        renderer.draw(device, gpu.queue.get(), target_.view.get(), width_, height_, instances);

    const uint32_t row = padded_row(width_);
    const uint64_t size = uint64_t{row} * height_;
    WGPUCommandEncoderDescriptor encoder_descriptor;
    encoder_descriptor.label = gpu::view("read back");
    gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device, &encoder_descriptor));
    WGPUTexelCopyTextureInfo source;
    source.texture = target_.texture.get();
    source.mipLevel = 0;
    source.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferInfo destination;
    destination.buffer = buffer_.get();
    destination.layout.offset = 0;
    destination.layout.bytesPerRow = row;
    destination.layout.rowsPerImage = height_;
    const WGPUExtent3D extent{width_, height_, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &extent);
    WGPUCommandBufferDescriptor finish;
    finish.label = gpu::view("read back");
    gpu::CommandBuffer copying(wgpuCommandEncoderFinish(encoder.get(), &finish));

    // The queue runs these in order: the copy has to follow the drawing, or it would fetch what
    // the texture held before.
    WGPUCommandBuffer both[2] = {drawing.get(), copying.get()};
    wgpuQueueSubmit(gpu.queue.get(), 2, both);

    // Filled in by the callback through userdata1. The status starts as an error, so only a
    // reported success lets the bytes be read.
    struct Mapped {
        WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
        std::string message;
    } mapped;
    WGPUBufferMapCallbackInfo callback;
    // The callback runs only inside a wait on its own future, so `mapped` is filled by the time
    // the wait below has completed it.
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = [](WGPUMapAsyncStatus status, WGPUStringView message, void* out, void*) {
        auto* m = static_cast<Mapped*>(out);
        m->status = status;
        // The view's text lasts only for the callback, hence the string of its own.
        m->message = gpu::text(message);
    };
    callback.userdata1 = &mapped;
    WGPUFuture map = wgpuBufferMapAsync(buffer_.get(), WGPUMapMode_Read, 0, static_cast<size_t>(size), callback);
    if (auto failed = gpu::wait_idle(gpu.instance.get(), gpu.queue.get())) return *failed;
    gpu::wait(gpu.instance.get(), map);
    if (mapped.status != WGPUMapAsyncStatus_Success) {
        return mapped.message.empty() ? std::string("the picture could not be read back from the GPU") : mapped.message;
    }
    const auto* bytes =
        static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(buffer_.get(), 0, static_cast<size_t>(size)));
    if (!bytes) {
        wgpuBufferUnmap(buffer_.get());
        return std::string("the picture's bytes are not available from the GPU");
    }
    // The pointer is good only during this call, so the callback has to copy what it keeps. Rows
    // start `row` bytes apart, padding included.
    rows(bytes, row);
    // Unmapped again before the next frame copies into it.
    wgpuBufferUnmap(buffer_.get());
    return std::nullopt;
}

std::variant<Picture, std::string> render_picture(const Headless& gpu, Renderer& renderer, uint32_t width,
                                                  uint32_t height, const std::vector<Instance>& instances) {
    if (auto refused = check_size(gpu, width, height, true)) return *refused;
    Readback readback(gpu, width, height);
    Picture picture;
    picture.width = width;
    picture.height = height;
    auto failed = readback.render(gpu, renderer, instances, [&](const uint8_t* pixels, uint32_t stride) {
        // Only the pixels of each row are kept: at a width of 100 the stride is 512, so 400 bytes
        // are copied and 112 skipped.
        const size_t tight = size_t{width} * 4;
        picture.rgba.reserve(tight * height);
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* start = pixels + size_t{y} * stride;
            picture.rgba.insert(picture.rgba.end(), start, start + tight);
        }
    });
    if (failed) return *failed;
    return picture;
}

namespace {

// libpng's error handler must not return. The message goes into the string given to
// png_create_write_struct, then control jumps to the setjmp in encode.
void on_png_error(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}

// Replaces libpng's default handler, which would print warnings to stderr.
void on_png_warning(png_structp, png_const_charp) {}

// libpng hands over the file piece by piece; the I/O pointer is the vector passed to
// png_set_write_fn.
void append_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Memory needs no flushing, but a null function would make libpng use its default, which treats
// the I/O pointer as a FILE.
void flush_nothing(png_structp) {}

// The whole file in memory, so that an encoder failure never touches what is at the path. Left by
// longjmp when the encoder fails, so it holds nothing that needs a destructor.
bool encode(const Picture& picture, png_bytep* rows, std::vector<uint8_t>* out, std::string* error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, on_png_error, on_png_warning);
    if (!png) {
        *error = "the PNG encoder could not start";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        *error = "the PNG encoder could not start";
        return false;
    }
    // Returns 0 at first and nonzero when on_png_error jumps back, with `error` already filled.
    // `png` and `info` don't change after this point, so their values still hold for the clean-up.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, append_bytes, flush_nothing);
    // Fast compression, Sub filter on every row: quick to write, the picture is the same.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

// The row table and the output vector live here, outside encode, so the longjmp skips no
// destructor of theirs. The picture must hold width * height * 4 bytes without padding.
std::optional<std::string> write_png(const std::string& path, const Picture& picture) {
    std::vector<png_bytep> rows(picture.height);
    for (uint32_t y = 0; y < picture.height; ++y) {
        // libpng's row type isn't const, though writing only reads the pixels.
        rows[y] = const_cast<png_bytep>(picture.rgba.data() + size_t{y} * picture.width * 4);
    }
    std::vector<uint8_t> bytes;
    std::string error;
    if (!encode(picture, rows.data(), &bytes, &error)) return error;
    return write_picture_file(path, bytes);
}

std::optional<std::string> snapshot(const std::string& path, uint32_t width, uint32_t height,
                                    const std::vector<Instance>& instances) {
    auto made = headless();
    if (auto* message = std::get_if<std::string>(&made)) return *message;
    const Headless& gpu = std::get<Headless>(made);
    // The format has to match the one make_target gives its texture, since a pipeline draws only
    // into the format it was made for.
    Renderer renderer(gpu.device.get(), picture_format);
    auto picture = render_picture(gpu, renderer, width, height, instances);
    if (auto* message = std::get_if<std::string>(&picture)) return *message;
    return write_png(path, std::get<Picture>(picture));
}
