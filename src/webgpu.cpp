#include "webgpu.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace gpu {

namespace {

std::atomic<uint64_t> error_count{0};

void report(const char* what, WGPUStringView message) {
    error_count.fetch_add(1, std::memory_order_relaxed);
#ifdef NORVY_REPORT_NOTHING
    // The screen-saver plug-in runs inside the system's host, whose log is not its own: it only
    // counts.
    (void)what;
    (void)message;
#else
    std::fprintf(stderr, "norvy-saver: %s%s\n", what, text(message).c_str());
#endif
}

// Validation and other errors do not stop the call that caused them, so they must be shown.
void on_uncaptured_error(WGPUDevice const*, WGPUErrorType type, WGPUStringView message, void*, void*) {
    switch (type) {
        case WGPUErrorType_Validation:
            report("GPU validation error: ", message);
            break;
        case WGPUErrorType_OutOfMemory:
            report("GPU out of memory: ", message);
            break;
        default:
            report("GPU error: ", message);
            break;
    }
}

// Releasing or destroying the device also "loses" it; only a loss nobody asked for is an error.
// An owner that gave a flag (a window) hears of every loss and makes a new device, so for it a
// loss is not an error: a window that vanished under its surface also ends up here.
void on_device_lost(WGPUDevice const*, WGPUDeviceLostReason reason, WGPUStringView message, void* flag, void*) {
    if (reason == WGPUDeviceLostReason_CallbackCancelled) return;
    if (flag) {
        static_cast<std::atomic<bool>*>(flag)->store(true);
        return;
    }
    if (reason == WGPUDeviceLostReason_Destroyed) return;
    report("GPU device lost: ", message);
}

bool is_real_backend(WGPUBackendType backend) {
    return backend == WGPUBackendType_Vulkan || backend == WGPUBackendType_Metal || backend == WGPUBackendType_D3D12 ||
           backend == WGPUBackendType_D3D11;
}

Adapter request_one_adapter(WGPUInstance instance, const WGPURequestAdapterOptions& options) {
    WGPUAdapter found = nullptr;
    WGPURequestAdapterCallbackInfo callback;
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = [](WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView, void* out, void*) {
        if (status == WGPURequestAdapterStatus_Success) *static_cast<WGPUAdapter*>(out) = adapter;
    };
    callback.userdata1 = &found;
    {
        QuietStderr quiet;
        if (!wait(instance, wgpuInstanceRequestAdapter(instance, &options, callback))) found = nullptr;
    }
    Adapter adapter(found);
    if (!adapter) return adapter;

    WGPUAdapterInfo info;
    if (wgpuAdapterGetInfo(adapter.get(), &info) != WGPUStatus_Success) return Adapter();
    bool real = is_real_backend(info.backendType);
    wgpuAdapterInfoFreeMembers(info);
    if (!real) adapter.reset();
    return adapter;
}

#ifdef _WIN32
// The library prints through a C runtime of its own (the Universal CRT), which shares the console's
// handles with ours: closing or moving its standard error would take ours with it. Instead its
// imports of the runtime's writing functions are pointed at the ones below, which drop what goes to
// standard output or error while a quiet spell lasts and pass everything else on.
std::atomic<int> library_quiet{0};

using IobFunction = FILE*(__cdecl*)(unsigned);
using VfprintfFunction = int(__cdecl*)(unsigned long long, FILE*, const char*, _locale_t, va_list);
using FwriteFunction = size_t(__cdecl*)(const void*, size_t, size_t, FILE*);
using FputcFunction = int(__cdecl*)(int, FILE*);
using WriteFunction = int(__cdecl*)(int, const void*, unsigned);
IobFunction library_iob = nullptr;
VfprintfFunction library_vfprintf = nullptr;
FwriteFunction library_fwrite = nullptr;
FputcFunction library_fputc = nullptr;
WriteFunction library_write = nullptr;

bool dropped(FILE* stream) {
    return library_quiet.load() > 0 && library_iob && (stream == library_iob(1) || stream == library_iob(2));
}

int __cdecl quiet_vfprintf(unsigned long long options, FILE* stream, const char* format, _locale_t locale,
                           va_list arguments) {
    return dropped(stream) ? 0 : library_vfprintf(options, stream, format, locale, arguments);
}

size_t __cdecl quiet_fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    return dropped(stream) ? count : library_fwrite(data, size, count, stream);
}

int __cdecl quiet_fputc(int character, FILE* stream) {
    return dropped(stream) ? (character & 0xff) : library_fputc(character, stream);
}

int __cdecl quiet_write(int fd, const void* data, unsigned size) {
    if (library_quiet.load() > 0 && (fd == 1 || fd == 2)) return static_cast<int>(size);
    return library_write(fd, data, size);
}

// Points one import slot (read-only once the loader has filled it) at a function of ours.
bool replace_import(void** slot, void* ours) {
    DWORD protection = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) return false;
    *slot = ours;
    VirtualProtect(slot, sizeof *slot, protection, &protection);
    return true;
}

bool names_c_runtime_stdio(const char* dll) {
    return _strnicmp(dll, "api-ms-win-crt-stdio-", 21) == 0 || _stricmp(dll, "ucrtbase.dll") == 0;
}

void quieten_library_output(HMODULE library) {
    auto* base = reinterpret_cast<unsigned char*>(library);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return;
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return;
    const struct {
        const char* name;
        void* ours;
        void** theirs;
    } wanted[] = {
        {"__stdio_common_vfprintf", reinterpret_cast<void*>(quiet_vfprintf), reinterpret_cast<void**>(&library_vfprintf)},
        {"fwrite", reinterpret_cast<void*>(quiet_fwrite), reinterpret_cast<void**>(&library_fwrite)},
        {"fputc", reinterpret_cast<void*>(quiet_fputc), reinterpret_cast<void**>(&library_fputc)},
        {"_write", reinterpret_cast<void*>(quiet_write), reinterpret_cast<void**>(&library_write)},
    };
    for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        if (!names_c_runtime_stdio(reinterpret_cast<const char*>(base + entry->Name)) || !entry->OriginalFirstThunk)
            continue;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const char* name =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
            auto* slot = reinterpret_cast<void**>(&slots->u1.Function);
            if (std::strcmp(name, "__acrt_iob_func") == 0) library_iob = reinterpret_cast<IobFunction>(*slot);
            for (const auto& one : wanted) {
                if (std::strcmp(name, one.name) != 0 || *slot == one.ours) continue;
                // Only once the original is known may the slot lead to ours, which calls it.
                *one.theirs = *slot;
                if (!replace_import(slot, one.ours)) *one.theirs = nullptr;
            }
        }
    }
}
#endif

}  // namespace

#ifdef _WIN32
std::optional<std::string> load_library() {
    static const std::optional<std::string> missing = []() -> std::optional<std::string> {
        // Beside the program first, as the delay-load helper will look.
        wchar_t path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring beside = length > 0 && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
        const size_t slash = beside.find_last_of(L"\\/");
        beside = slash == std::wstring::npos ? std::wstring(L"webgpu_wrapper.dll")
                                             : beside.substr(0, slash + 1) + L"webgpu_wrapper.dll";
        HMODULE library = LoadLibraryW(beside.c_str());
        if (!library) library = LoadLibraryW(L"webgpu_wrapper.dll");
        if (library) {
            quieten_library_output(library);
            return std::nullopt;
        }
        if (GetFileAttributesW(beside.c_str()) == INVALID_FILE_ATTRIBUTES) {
            return std::string("webgpu_wrapper.dll is missing: it belongs beside Norvy.scr, as the Norvy zip "
                               "holds them (install both, together)");
        }
        return std::string("webgpu_wrapper.dll can't be loaded: it needs the Microsoft Visual C++ 2015-2022 "
                           "runtime (x64), from Microsoft's download of vc_redist.x64.exe");
    }();
    return missing;
}
#else
std::optional<std::string> load_library() { return std::nullopt; }
#endif

// ---- QuietStderr ----
#ifdef _WIN32
QuietStderr::QuietStderr() { library_quiet.fetch_add(1); }
QuietStderr::~QuietStderr() { library_quiet.fetch_sub(1); }
int program_stderr() { return 2; }
#else
#ifdef NORVY_REPORT_NOTHING
// In the plug-in, standard error is the host's: its descriptors are not ours to move, even for a
// moment (the host's other threads write there too).
constexpr bool own_stderr = false;
#else
constexpr bool own_stderr = true;
#endif
namespace {

// The real standard error, kept open for good once standard error is first quietened, so that
// lines of the program's own written from other threads meanwhile (a watchdog's last word) still
// reach it; and how many quiet spells are open. (Made on first use and never destroyed: a global
// with a constructor would run code when the plug-in is loaded.)
std::mutex& quiet_mutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
int real_stderr = -1;
int quiet_depth = 0;

}  // namespace

QuietStderr::QuietStderr() {
    if (!own_stderr) return;
    std::lock_guard<std::mutex> lock(quiet_mutex());
    if (quiet_depth++ > 0) return;
    std::fflush(stderr);
    if (real_stderr < 0) real_stderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || real_stderr < 0) {
        if (null >= 0) close(null);
        return;
    }
    dup2(null, STDERR_FILENO);
    close(null);
}

QuietStderr::~QuietStderr() {
    if (!own_stderr) return;
    std::lock_guard<std::mutex> lock(quiet_mutex());
    if (--quiet_depth > 0) return;
    std::fflush(stderr);
    if (real_stderr >= 0) dup2(real_stderr, STDERR_FILENO);
}

int program_stderr() {
    std::lock_guard<std::mutex> lock(quiet_mutex());
    return quiet_depth > 0 && real_stderr >= 0 ? real_stderr : STDERR_FILENO;
}
#endif

Instance make_instance() {
    WGPUInstanceDescriptor descriptor;
    descriptor.capabilities.timedWaitAnyEnable = WGPU_TRUE;
    return Instance(wgpuCreateInstance(&descriptor));
}

bool wait(WGPUInstance instance, WGPUFuture future) {
    WGPUFutureWaitInfo info;
    info.future = future;
    return wgpuInstanceWaitAny(instance, 1, &info, UINT64_MAX) == WGPUWaitStatus_Success && info.completed;
}

Adapter request_adapter(WGPUInstance instance, WGPURequestAdapterOptions options) {
#ifdef _WIN32
    // Vulkan first, as on Linux: the Windows library's Direct3D 12 lacks the shader compiler it was
    // built for, and trying the Direct3D backends first costs time and fills standard error with
    // their complaints. Direct3D 11 is the fallback for a machine without a Vulkan driver.
    if (options.backendType == WGPUBackendType_Undefined) {
        WGPURequestAdapterOptions vulkan = options;
        vulkan.backendType = WGPUBackendType_Vulkan;
        if (Adapter adapter = request_one_adapter(instance, vulkan)) return adapter;
    }
#endif
    return request_one_adapter(instance, options);
}

uint32_t max_texture_side(WGPUDevice device) {
    WGPULimits limits;
    if (wgpuDeviceGetLimits(device, &limits) != WGPUStatus_Success ||
        limits.maxTextureDimension2D == WGPU_LIMIT_U32_UNDEFINED)
        return 0;
    return limits.maxTextureDimension2D;
}

WGPULimits downlevel_limits(const WGPULimits& adapter) {
    WGPULimits l;
    l.maxTextureDimension1D = adapter.maxTextureDimension1D;
    l.maxTextureDimension2D = adapter.maxTextureDimension2D;
    l.maxTextureDimension3D = adapter.maxTextureDimension3D;
    l.maxTextureArrayLayers = 256;
    l.maxBindGroups = 4;
    l.maxBindingsPerBindGroup = 1000;
    l.maxDynamicUniformBuffersPerPipelineLayout = 8;
    l.maxDynamicStorageBuffersPerPipelineLayout = 4;
    l.maxSampledTexturesPerShaderStage = 16;
    l.maxSamplersPerShaderStage = 16;
    l.maxStorageBuffersPerShaderStage = 4;
    l.maxStorageTexturesPerShaderStage = 4;
    l.maxUniformBuffersPerShaderStage = 12;
    l.maxUniformBufferBindingSize = 16 << 10;
    l.maxStorageBufferBindingSize = 128 << 20;
    l.minUniformBufferOffsetAlignment = 256;
    l.minStorageBufferOffsetAlignment = 256;
    l.maxVertexBuffers = 8;
    l.maxBufferSize = 256 << 20;
    l.maxVertexAttributes = 16;
    l.maxVertexBufferArrayStride = 2048;
    l.maxInterStageShaderVariables = 15;
    l.maxColorAttachments = 8;
    l.maxColorAttachmentBytesPerSample = 32;
    l.maxComputeWorkgroupStorageSize = 16352;
    l.maxComputeInvocationsPerWorkgroup = 256;
    l.maxComputeWorkgroupSizeX = 256;
    l.maxComputeWorkgroupSizeY = 256;
    l.maxComputeWorkgroupSizeZ = 64;
    l.maxComputeWorkgroupsPerDimension = 65535;
    return l;
}

std::variant<DeviceAndQueue, std::string> request_device(WGPUInstance instance, WGPUAdapter adapter,
                                                         std::atomic<bool>* lost) {
    WGPULimits adapter_limits;
    wgpuAdapterGetLimits(adapter, &adapter_limits);
    WGPULimits limits = downlevel_limits(adapter_limits);

    WGPUDeviceDescriptor descriptor;
    descriptor.label = view("norvy");
    descriptor.requiredLimits = &limits;
    descriptor.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
    descriptor.deviceLostCallbackInfo.callback = on_device_lost;
    descriptor.deviceLostCallbackInfo.userdata1 = lost;
    descriptor.uncapturedErrorCallbackInfo.callback = on_uncaptured_error;

    struct Answer {
        WGPUDevice device = nullptr;
        std::string message;
    } answer;
    WGPURequestDeviceCallbackInfo callback;
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = [](WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* out,
                           void*) {
        auto* a = static_cast<Answer*>(out);
        if (status == WGPURequestDeviceStatus_Success) {
            a->device = device;
        } else {
            a->message = text(message);
        }
    };
    callback.userdata1 = &answer;
    if (!wait(instance, wgpuAdapterRequestDevice(adapter, &descriptor, callback)) && !answer.device) {
        if (answer.message.empty()) answer.message = "the request for a GPU device was not answered";
    }
    if (!answer.device) {
        return answer.message.empty() ? std::string("the GPU device request failed") : answer.message;
    }
    Device device(answer.device);
    Queue queue(wgpuDeviceGetQueue(device.get()));
    return DeviceAndQueue{std::move(device), std::move(queue)};
}

std::optional<std::string> wait_idle(WGPUInstance instance, WGPUQueue queue) {
    struct Answer {
        WGPUQueueWorkDoneStatus status = WGPUQueueWorkDoneStatus_Error;
        std::string message;
    } answer;
    WGPUQueueWorkDoneCallbackInfo callback;
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = [](WGPUQueueWorkDoneStatus status, WGPUStringView message, void* out, void*) {
        auto* a = static_cast<Answer*>(out);
        a->status = status;
        a->message = text(message);
    };
    callback.userdata1 = &answer;
    if (!wait(instance, wgpuQueueOnSubmittedWorkDone(queue, callback))) {
        return std::string("waiting for the GPU failed");
    }
    if (answer.status != WGPUQueueWorkDoneStatus_Success) {
        return answer.message.empty() ? std::string("the GPU could not finish its work") : answer.message;
    }
    return std::nullopt;
}

uint64_t gpu_error_count() { return error_count.load(std::memory_order_relaxed); }

}  // namespace gpu
