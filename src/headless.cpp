#include "headless.h"

#include <fcntl.h>
#include <limits.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interrupt.h"

std::variant<Headless, std::string> headless() {
    Headless gpu;
    gpu.instance = gpu::make_instance();
    if (!gpu.instance) return std::string("no graphics adapter found");
    gpu.adapter = gpu::request_adapter(gpu.instance.get(), WGPURequestAdapterOptions{});
    if (!gpu.adapter) return std::string("no graphics adapter found");
    auto device = gpu::request_device(gpu.instance.get(), gpu.adapter.get());
    if (auto* message = std::get_if<std::string>(&device)) return *message;
    auto& made = std::get<gpu::DeviceAndQueue>(device);
    gpu.device = std::move(made.device);
    gpu.queue = std::move(made.queue);
    return gpu;
}

uint32_t max_texture_size(const Headless& gpu) {
    WGPULimits limits;
    wgpuDeviceGetLimits(gpu.device.get(), &limits);
    return limits.maxTextureDimension2D;
}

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
    target.view = gpu::TextureView(wgpuTextureCreateView(target.texture.get(), nullptr));
    return target;
}

std::optional<std::string> draw_and_wait(const Headless& gpu, Renderer& renderer, const Target& target, uint32_t width,
                                         uint32_t height, const std::vector<Instance>& instances) {
    gpu::CommandBuffer commands =
        renderer.draw(gpu.device.get(), gpu.queue.get(), target.view.get(), width, height, instances);
    WGPUCommandBuffer list[1] = {commands.get()};
    wgpuQueueSubmit(gpu.queue.get(), 1, list);
    return gpu::wait_idle(gpu.instance.get(), gpu.queue.get());
}

uint32_t padded_row(uint32_t width) { return (width * 4 + 255) / 256 * 256; }

std::optional<std::string> check_size(const Headless& gpu, uint32_t width, uint32_t height, bool read_back) {
    WGPULimits limits;
    wgpuDeviceGetLimits(gpu.device.get(), &limits);
    if (width == 0 || height == 0) return std::string("a picture needs a width and a height of at least 1");
    if (width > limits.maxTextureDimension2D || height > limits.maxTextureDimension2D) {
        return std::to_string(width) + "x" + std::to_string(height) + " is larger than the GPU allows (" +
               std::to_string(limits.maxTextureDimension2D) + " pixels a side)";
    }
    if (read_back && uint64_t{padded_row(width)} * height > limits.maxBufferSize) {
        return std::to_string(width) + "x" + std::to_string(height) + " is too large to read back from the GPU";
    }
    return std::nullopt;
}

std::variant<Picture, std::string> render_picture(const Headless& gpu, Renderer& renderer, uint32_t width,
                                                  uint32_t height, const std::vector<Instance>& instances) {
    if (auto refused = check_size(gpu, width, height, true)) return *refused;
    WGPUDevice device = gpu.device.get();
    Target target =
        make_target(gpu, "picture", width, height, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
    gpu::CommandBuffer drawing = renderer.draw(device, gpu.queue.get(), target.view.get(), width, height, instances);

    const uint32_t row = padded_row(width);
    const uint64_t size = uint64_t{row} * height;
    WGPUBufferDescriptor buffer_descriptor;
    buffer_descriptor.label = gpu::view("picture");
    buffer_descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    buffer_descriptor.size = size;
    gpu::Buffer buffer(wgpuDeviceCreateBuffer(device, &buffer_descriptor));

    WGPUCommandEncoderDescriptor encoder_descriptor;
    encoder_descriptor.label = gpu::view("read back");
    gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device, &encoder_descriptor));
    WGPUTexelCopyTextureInfo source;
    source.texture = target.texture.get();
    source.mipLevel = 0;
    source.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferInfo destination;
    destination.buffer = buffer.get();
    destination.layout.offset = 0;
    destination.layout.bytesPerRow = row;
    destination.layout.rowsPerImage = height;
    const WGPUExtent3D extent{width, height, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &extent);
    WGPUCommandBufferDescriptor finish;
    finish.label = gpu::view("read back");
    gpu::CommandBuffer copying(wgpuCommandEncoderFinish(encoder.get(), &finish));

    WGPUCommandBuffer both[2] = {drawing.get(), copying.get()};
    wgpuQueueSubmit(gpu.queue.get(), 2, both);

    struct Mapped {
        WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
        std::string message;
    } mapped;
    WGPUBufferMapCallbackInfo callback;
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = [](WGPUMapAsyncStatus status, WGPUStringView message, void* out, void*) {
        auto* m = static_cast<Mapped*>(out);
        m->status = status;
        m->message = gpu::text(message);
    };
    callback.userdata1 = &mapped;
    WGPUFuture map = wgpuBufferMapAsync(buffer.get(), WGPUMapMode_Read, 0, static_cast<size_t>(size), callback);
    if (auto failed = gpu::wait_idle(gpu.instance.get(), gpu.queue.get())) return *failed;
    gpu::wait(gpu.instance.get(), map);
    if (mapped.status != WGPUMapAsyncStatus_Success) {
        return mapped.message.empty() ? std::string("the picture could not be read back from the GPU") : mapped.message;
    }
    const auto* bytes =
        static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(buffer.get(), 0, static_cast<size_t>(size)));
    if (!bytes) return std::string("the picture's bytes are not available from the GPU");

    Picture picture;
    picture.width = width;
    picture.height = height;
    const size_t tight = size_t{width} * 4;
    picture.rgba.reserve(tight * height);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* start = bytes + size_t{y} * row;
        picture.rgba.insert(picture.rgba.end(), start, start + tight);
    }
    wgpuBufferUnmap(buffer.get());
    return picture;
}

namespace {

void on_png_error(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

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

std::string system_error(int number) { return std::strerror(number); }

// Writes every byte at the descriptor's position; the system's message on failure.
std::optional<std::string> write_all(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return system_error(errno);
        done += static_cast<size_t>(n);
    }
    return std::nullopt;
}

// Follows symbolic links to the path a write lands on, whether or not a file is there yet (a
// dangling link names the file to create).
std::string resolve_links(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::vector<char> buffer(PATH_MAX);
        const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return path;
        std::string to(buffer.data(), static_cast<size_t>(n));
        const size_t slash = path.find_last_of('/');
        if (to.front() != '/' && slash != std::string::npos) to = path.substr(0, slash + 1) + to;
        path = to;
    }
    return path;  // a loop of links: opening it reports the system's text
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes over what is at `path`: the only way for a pipe or a device, a file in a folder we may not
// write, or a file with other hard links. The picture is complete in memory before the first byte
// goes out, so only a failing write (or a kill during it) can leave the file partial.
std::optional<std::string> write_in_place(const std::string& path, const std::vector<uint8_t>& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return system_error(errno);
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::optional<std::string> failed;
#ifdef __linux__
    // Room for the whole picture before a byte of the old one is overwritten, where the file system
    // can promise it.
    if (regular && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0 && errno == ENOSPC) {
        failed = system_error(errno);
    }
#endif
    if (!failed) failed = write_all(fd, bytes);
    if (!failed && regular && ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) failed = system_error(errno);
    if (close(fd) != 0 && !failed) failed = system_error(errno);
    return failed;
}

}  // namespace

std::optional<std::string> write_png(const std::string& path, const Picture& picture) {
    std::vector<png_bytep> rows(picture.height);
    for (uint32_t y = 0; y < picture.height; ++y) {
        rows[y] = const_cast<png_bytep>(picture.rgba.data() + size_t{y} * picture.width * 4);
    }
    std::vector<uint8_t> bytes;
    std::string error;
    if (!encode(picture, rows.data(), &bytes, &error)) return error;

    struct stat existing {};
    const bool exists = stat(path.c_str(), &existing) == 0;
    // A loop of links or a folder we may not search fails as a plain create would.
    if (!exists && errno != ENOENT) return system_error(errno);
    // A pipe or a device holds no earlier picture to keep, and renaming over a file with other
    // hard links would part it from them.
    if (exists && (!S_ISREG(existing.st_mode) || existing.st_nlink > 1)) return write_in_place(path, bytes);
    // A symbolic link stays a link: the picture goes to the file it names, or creates it. A link
    // that names no path (/proc/self/fd/...) is written through.
    const std::string target = resolve_links(path);
    struct stat resolved {};
    if (exists && (stat(target.c_str(), &resolved) != 0 || resolved.st_dev != existing.st_dev ||
                   resolved.st_ino != existing.st_ino)) {
        return write_in_place(path, bytes);
    }
    // A file we may not write is refused, as a plain create would refuse it.
    if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return system_error(errno);

    // The picture is written beside the file under a short name and renamed over it once complete.
    const std::string folder = folder_of(target);
    char pid[16];
    std::snprintf(pid, sizeof pid, "%x", static_cast<unsigned>(getpid()));
    std::string temporary;
    int fd = -1, create_error = 0;
    {
        SignalsHeld held;  // the file and its record of it come into being together
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temporary = folder + "/.norvy-" + pid + "-" + std::to_string(attempt);
            fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            create_error = errno;
            if (fd < 0 && create_error != EEXIST) break;
        }
        if (fd >= 0) set_pending_file(temporary);
    }
    if (fd < 0) {
        // A folder we may not write: an existing file is written in place, and a new one is
        // refused with the system's own text.
        if (create_error == EACCES || create_error == EPERM || create_error == EROFS) {
            return write_in_place(target, bytes);
        }
        return system_error(create_error);
    }

    std::optional<std::string> failed;
    if (exists) {
        // The replacement keeps the file's owner where the process may set it (else at least its
        // group; else it is the process's own, as a new file would be) and its mode: a private
        // picture stays private.
        if (fchown(fd, existing.st_uid, existing.st_gid) != 0)
            (void)!fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
        if (fchmod(fd, existing.st_mode & 07777) != 0) failed = system_error(errno);
    }
    if (!failed) failed = write_all(fd, bytes);
    // An earlier picture is replaced only by one that is on the disk.
    if (!failed && exists && fsync(fd) != 0) failed = system_error(errno);
    if (close(fd) != 0 && !failed) failed = system_error(errno);
    {
        SignalsHeld held;
        if (!failed && std::rename(temporary.c_str(), target.c_str()) != 0) failed = system_error(errno);
        if (failed) unlink(temporary.c_str());
        clear_pending_file();
    }
    return failed;
}

std::optional<std::string> missing_folder(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return std::nullopt;
    const std::string folder = folder_of(resolve_links(path));
    if (stat(folder.c_str(), &st) != 0) return system_error(errno);
    if (!S_ISDIR(st.st_mode)) return system_error(ENOTDIR);
    return std::nullopt;
}

std::optional<std::string> snapshot(const std::string& path, uint32_t width, uint32_t height,
                                    const std::vector<Instance>& instances) {
    auto made = headless();
    if (auto* message = std::get_if<std::string>(&made)) return *message;
    const Headless& gpu = std::get<Headless>(made);
    Renderer renderer(gpu.device.get(), picture_format);
    auto picture = render_picture(gpu, renderer, width, height, instances);
    if (auto* message = std::get_if<std::string>(&picture)) return *message;
    return write_png(path, std::get<Picture>(picture));
}
