// The part of the WebGPU C API that Norvy uses, declared for the Dawn build it links (no header
// ships with that library, and packaged headers number the enums differently). Member order,
// types and default values follow the library's binary interface; tests/webgpu_test.cpp holds the
// layouts against the library's own debug info. Below the declarations: RAII owners for every
// handle, and the few blocking helpers (adapter, device, waits) that the GPU modules share.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

extern "C" {

// ---- Basic types and constants ----

typedef uint32_t WGPUBool;
// Usages, shader stages, the write mask and the map mode below are all of this type, so each takes
// eight bytes in a descriptor. A 32-bit type here would move the members that follow them.
typedef uint64_t WGPUFlags;

// WGPUBool is a 32-bit integer and not a C++ bool, so a flag in a struct takes four bytes.
#define WGPU_TRUE UINT32_C(1)
#define WGPU_FALSE UINT32_C(0)
// The markers for an unset value are the largest number of their type, not 0, so that 0 can still
// be told apart as a number somebody passed.
#define WGPU_ARRAY_LAYER_COUNT_UNDEFINED UINT32_MAX
#define WGPU_COPY_STRIDE_UNDEFINED UINT32_MAX
#define WGPU_DEPTH_SLICE_UNDEFINED UINT32_MAX
// In a WGPULimits this means that no particular value is asked for or known. max_texture_side
// turns it into 0 for its callers.
#define WGPU_LIMIT_U32_UNDEFINED UINT32_MAX
#define WGPU_LIMIT_U64_UNDEFINED UINT64_MAX
#define WGPU_MIP_LEVEL_COUNT_UNDEFINED UINT32_MAX
// As a length it says that the text ends at its null character. view() sets it and text() looks
// for it.
#define WGPU_STRLEN SIZE_MAX
#define WGPU_WHOLE_MAP_SIZE SIZE_MAX
#define WGPU_WHOLE_SIZE UINT64_MAX

// The handles point to structs that are never defined here, so they can't be looked into. Each has
// a type of its own, so the compiler refuses a buffer where a texture belongs, and Owned can tie
// each one to its release function.
typedef struct WGPUAdapterImpl* WGPUAdapter;
typedef struct WGPUBindGroupImpl* WGPUBindGroup;
typedef struct WGPUBindGroupLayoutImpl* WGPUBindGroupLayout;
typedef struct WGPUBufferImpl* WGPUBuffer;
typedef struct WGPUCommandBufferImpl* WGPUCommandBuffer;
typedef struct WGPUCommandEncoderImpl* WGPUCommandEncoder;
typedef struct WGPUDeviceImpl* WGPUDevice;
typedef struct WGPUInstanceImpl* WGPUInstance;
typedef struct WGPUPipelineLayoutImpl* WGPUPipelineLayout;
typedef struct WGPUQuerySetImpl* WGPUQuerySet;
typedef struct WGPUQueueImpl* WGPUQueue;
typedef struct WGPURenderPassEncoderImpl* WGPURenderPassEncoder;
typedef struct WGPURenderPipelineImpl* WGPURenderPipeline;
typedef struct WGPUSamplerImpl* WGPUSampler;
typedef struct WGPUShaderModuleImpl* WGPUShaderModule;
typedef struct WGPUSurfaceImpl* WGPUSurface;
typedef struct WGPUTextureImpl* WGPUTexture;
typedef struct WGPUTextureViewImpl* WGPUTextureView;

// ---- Enums (32-bit) ----

typedef enum WGPUSType : uint32_t {
    // These tags go into WGPUChainedStruct::sType. The library reads the tag to learn which struct
    // a chain pointer leads to, so a tag and its struct must match.
    WGPUSType_ShaderSourceWGSL = 0x2,
    WGPUSType_SurfaceSourceMetalLayer = 0x4,
    WGPUSType_SurfaceSourceWindowsHWND = 0x5,
    WGPUSType_SurfaceSourceXlibWindow = 0x6,
} WGPUSType;

typedef enum WGPUBackendType : uint32_t {
    // On Windows, request_adapter tries Vulkan by itself first only when the caller left the
    // backend at this value. A backend the caller named is tried alone.
    WGPUBackendType_Undefined = 0x0,
    // is_real_backend in webgpu.cpp accepts D3D11, D3D12, Metal and Vulkan. An adapter on this or
    // another backend is dropped again after it was found.
    WGPUBackendType_Null = 0x1,
    WGPUBackendType_WebGPU = 0x2,
    WGPUBackendType_D3D11 = 0x3,
    WGPUBackendType_D3D12 = 0x4,
    WGPUBackendType_Metal = 0x5,
    WGPUBackendType_Vulkan = 0x6,
    WGPUBackendType_OpenGL = 0x7,
    WGPUBackendType_OpenGLES = 0x8,
} WGPUBackendType;

typedef enum WGPUAdapterType : uint32_t {
    // The numbering starts at 1, so the zero that WGPUAdapterInfo starts with is none of these
    // types until the library has filled it in.
    WGPUAdapterType_DiscreteGPU = 0x1,
    WGPUAdapterType_IntegratedGPU = 0x2,
    WGPUAdapterType_CPU = 0x3,
    WGPUAdapterType_Unknown = 0x4,
} WGPUAdapterType;

typedef enum WGPUFeatureLevel : uint32_t {
    WGPUFeatureLevel_Undefined = 0x0,
    WGPUFeatureLevel_Compatibility = 0x1,
    WGPUFeatureLevel_Core = 0x2,
} WGPUFeatureLevel;

// The device is requested without features, so none is named here. The type is needed for the
// pointer in WGPUDeviceDescriptor.
typedef enum WGPUFeatureName : uint32_t { WGPUFeatureName_Force32 = 0x7FFFFFFF } WGPUFeatureName;

typedef enum WGPUPowerPreference : uint32_t {
    WGPUPowerPreference_Undefined = 0x0,
    WGPUPowerPreference_LowPower = 0x1,
    WGPUPowerPreference_HighPerformance = 0x2,
} WGPUPowerPreference;

typedef enum WGPUCallbackMode : uint32_t {
    // The callback runs inside wgpuInstanceWaitAny, on the thread that waits. That is why the
    // helpers in webgpu.cpp may hand the callback pointers to their own local variables and read
    // them without a lock afterwards.
    WGPUCallbackMode_WaitAnyOnly = 0x1,
    WGPUCallbackMode_AllowProcessEvents = 0x2,
    // The callback may come at any moment and on another thread. request_device uses it for the
    // loss of the device, which is why the flag it sets there is atomic.
    WGPUCallbackMode_AllowSpontaneous = 0x3,
} WGPUCallbackMode;

typedef enum WGPURequestAdapterStatus : uint32_t {
    WGPURequestAdapterStatus_Success = 0x1,
    WGPURequestAdapterStatus_CallbackCancelled = 0x2,
    WGPURequestAdapterStatus_Unavailable = 0x3,
    WGPURequestAdapterStatus_Error = 0x4,
} WGPURequestAdapterStatus;

typedef enum WGPURequestDeviceStatus : uint32_t {
    WGPURequestDeviceStatus_Success = 0x1,
    WGPURequestDeviceStatus_CallbackCancelled = 0x2,
    WGPURequestDeviceStatus_Error = 0x3,
} WGPURequestDeviceStatus;

typedef enum WGPUWaitStatus : uint32_t {
    WGPUWaitStatus_Success = 0x1,
    // wait() passes UINT64_MAX as its time limit and counts anything but Success as a failed wait.
    WGPUWaitStatus_TimedOut = 0x2,
    WGPUWaitStatus_Error = 0x3,
} WGPUWaitStatus;

typedef enum WGPUMapAsyncStatus : uint32_t {
    WGPUMapAsyncStatus_Success = 0x1,
    WGPUMapAsyncStatus_CallbackCancelled = 0x2,
    WGPUMapAsyncStatus_Error = 0x3,
    // The buffer was unmapped or destroyed while the map was still pending.
    WGPUMapAsyncStatus_Aborted = 0x4,
} WGPUMapAsyncStatus;

typedef enum WGPUQueueWorkDoneStatus : uint32_t {
    WGPUQueueWorkDoneStatus_Success = 0x1,
    WGPUQueueWorkDoneStatus_CallbackCancelled = 0x2,
    // wait_idle starts its answer with this value, so an answer that no callback has filled in
    // can't pass for success.
    WGPUQueueWorkDoneStatus_Error = 0x3,
} WGPUQueueWorkDoneStatus;

typedef enum WGPUDeviceLostReason : uint32_t {
    WGPUDeviceLostReason_Unknown = 0x1,
    // Dropping the device on purpose ends here. on_device_lost stays silent about it when it has
    // no flag, but sets the flag when it has one.
    WGPUDeviceLostReason_Destroyed = 0x2,
    // The callback is being dropped with the instance. on_device_lost returns before it touches
    // the flag in this case.
    WGPUDeviceLostReason_CallbackCancelled = 0x3,
    WGPUDeviceLostReason_FailedCreation = 0x4,
} WGPUDeviceLostReason;

typedef enum WGPUErrorType : uint32_t {
    WGPUErrorType_NoError = 0x1,
    WGPUErrorType_Validation = 0x2,
    WGPUErrorType_OutOfMemory = 0x3,
    // This and the unknown kind share the default branch of on_uncaptured_error, which reports
    // them with the general wording. They are counted like the others.
    WGPUErrorType_Internal = 0x4,
    WGPUErrorType_Unknown = 0x5,
} WGPUErrorType;

typedef enum WGPUErrorFilter : uint32_t {
    // The numbers are not those of WGPUErrorType: validation is 1 here and 2 there. A cast from
    // one to the other would pick the wrong kind.
    WGPUErrorFilter_Validation = 0x1,
    WGPUErrorFilter_OutOfMemory = 0x2,
    WGPUErrorFilter_Internal = 0x3,
} WGPUErrorFilter;

typedef enum WGPUPopErrorScopeStatus : uint32_t {
    WGPUPopErrorScopeStatus_Success = 0x1,
    WGPUPopErrorScopeStatus_CallbackCancelled = 0x2,
    WGPUPopErrorScopeStatus_Error = 0x3,
} WGPUPopErrorScopeStatus;

typedef enum WGPUStatus : uint32_t {
    WGPUStatus_Success = 0x1,
    WGPUStatus_Error = 0x2,
} WGPUStatus;

typedef enum WGPUVertexStepMode : uint32_t {
    WGPUVertexStepMode_Undefined = 0x0,
    WGPUVertexStepMode_Vertex = 0x1,
    // The buffer moves on one element for each instance instead of each vertex, so all the
    // vertices of one instance read the same element.
    WGPUVertexStepMode_Instance = 0x2,
} WGPUVertexStepMode;

typedef enum WGPUPrimitiveTopology : uint32_t {
    WGPUPrimitiveTopology_Undefined = 0x0,
    WGPUPrimitiveTopology_PointList = 0x1,
    WGPUPrimitiveTopology_LineList = 0x2,
    WGPUPrimitiveTopology_LineStrip = 0x3,
    WGPUPrimitiveTopology_TriangleList = 0x4,
    WGPUPrimitiveTopology_TriangleStrip = 0x5,
} WGPUPrimitiveTopology;

typedef enum WGPUIndexFormat : uint32_t {
    WGPUIndexFormat_Undefined = 0x0,
    WGPUIndexFormat_Uint16 = 0x1,
    WGPUIndexFormat_Uint32 = 0x2,
} WGPUIndexFormat;

typedef enum WGPUFrontFace : uint32_t {
    WGPUFrontFace_Undefined = 0x0,
    WGPUFrontFace_CCW = 0x1,
    WGPUFrontFace_CW = 0x2,
} WGPUFrontFace;

typedef enum WGPUCullMode : uint32_t {
    WGPUCullMode_Undefined = 0x0,
    WGPUCullMode_None = 0x1,
    WGPUCullMode_Front = 0x2,
    WGPUCullMode_Back = 0x3,
} WGPUCullMode;

typedef enum WGPUBlendFactor : uint32_t {
    WGPUBlendFactor_Undefined = 0x0,
    WGPUBlendFactor_Zero = 0x1,
    // With OneMinusSrcAlpha as the destination factor this blends a colour already multiplied by
    // its alpha. A source of 0.2 with alpha 0.25 over 0.8 gives 0.2 + 0.75 * 0.8 = 0.8. A colour
    // not yet multiplied needs SrcAlpha in this place.
    WGPUBlendFactor_One = 0x2,
    WGPUBlendFactor_Src = 0x3,
    WGPUBlendFactor_OneMinusSrc = 0x4,
    WGPUBlendFactor_SrcAlpha = 0x5,
    WGPUBlendFactor_OneMinusSrcAlpha = 0x6,
} WGPUBlendFactor;

typedef enum WGPUBlendOperation : uint32_t {
    WGPUBlendOperation_Undefined = 0x0,
    WGPUBlendOperation_Add = 0x1,
} WGPUBlendOperation;

typedef enum WGPUBufferBindingType : uint32_t {
    // Here zero means that the binding is no buffer at all, and Undefined is 1. In the enums for
    // formats, load operations and the like Undefined is 0, so a zeroed struct doesn't mean the
    // same everywhere.
    WGPUBufferBindingType_BindingNotUsed = 0x0,
    WGPUBufferBindingType_Undefined = 0x1,
    WGPUBufferBindingType_Uniform = 0x2,
    WGPUBufferBindingType_Storage = 0x3,
    WGPUBufferBindingType_ReadOnlyStorage = 0x4,
} WGPUBufferBindingType;

typedef enum WGPUSamplerBindingType : uint32_t {
    // This one value is enough to let a layout entry say that it holds no sampler. The texture and
    // storage texture enums below are cut down in the same way.
    WGPUSamplerBindingType_BindingNotUsed = 0x0,
} WGPUSamplerBindingType;

typedef enum WGPUTextureSampleType : uint32_t {
    WGPUTextureSampleType_BindingNotUsed = 0x0,
} WGPUTextureSampleType;

typedef enum WGPUStorageTextureAccess : uint32_t {
    WGPUStorageTextureAccess_BindingNotUsed = 0x0,
} WGPUStorageTextureAccess;

typedef enum WGPUTextureDimension : uint32_t {
    WGPUTextureDimension_Undefined = 0x0,
    WGPUTextureDimension_1D = 0x1,
    WGPUTextureDimension_2D = 0x2,
    WGPUTextureDimension_3D = 0x3,
} WGPUTextureDimension;

typedef enum WGPUTextureViewDimension : uint32_t {
    WGPUTextureViewDimension_Undefined = 0x0,
    WGPUTextureViewDimension_2D = 0x2,
} WGPUTextureViewDimension;

typedef enum WGPUTextureAspect : uint32_t {
    WGPUTextureAspect_Undefined = 0x0,
    WGPUTextureAspect_All = 0x1,
} WGPUTextureAspect;

typedef enum WGPULoadOp : uint32_t {
    WGPULoadOp_Undefined = 0x0,
    // Load keeps what the attachment held before the pass, and Clear fills it with the
    // attachment's clearValue first.
    WGPULoadOp_Load = 0x1,
    WGPULoadOp_Clear = 0x2,
} WGPULoadOp;

typedef enum WGPUStoreOp : uint32_t {
    WGPUStoreOp_Undefined = 0x0,
    WGPUStoreOp_Store = 0x1,
    // The contents may be thrown away after the pass. That suits a multisampled attachment whose
    // resolved copy is the one to keep.
    WGPUStoreOp_Discard = 0x2,
} WGPUStoreOp;

typedef enum WGPUPresentMode : uint32_t {
    WGPUPresentMode_Undefined = 0x0,
    // Frames queue up and each is shown at a vertical blank, so none tears and none is skipped.
    WGPUPresentMode_Fifo = 0x1,
    WGPUPresentMode_FifoRelaxed = 0x2,
    WGPUPresentMode_Immediate = 0x3,
    // A newer frame replaces the one still waiting for the vertical blank, so there is no tearing,
    // but some frames may never be shown.
    WGPUPresentMode_Mailbox = 0x4,
} WGPUPresentMode;

typedef enum WGPUCompositeAlphaMode : uint32_t {
    // Zero is a value of its own here, not an undefined one: it leaves the choice to the library.
    WGPUCompositeAlphaMode_Auto = 0x0,
    WGPUCompositeAlphaMode_Opaque = 0x1,
    WGPUCompositeAlphaMode_Premultiplied = 0x2,
    WGPUCompositeAlphaMode_Unpremultiplied = 0x3,
    WGPUCompositeAlphaMode_Inherit = 0x4,
} WGPUCompositeAlphaMode;

typedef enum WGPUSurfaceGetCurrentTextureStatus : uint32_t {
    WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal = 0x1,
    // There is a texture to draw into, as with SuccessOptimal, but the surface no longer fits its
    // configuration exactly and is better configured again soon.
    WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal = 0x2,
    WGPUSurfaceGetCurrentTextureStatus_Timeout = 0x3,
    // The surface has changed, for example in size, and gives no texture until it is configured
    // again.
    WGPUSurfaceGetCurrentTextureStatus_Outdated = 0x4,
    // Configuring again doesn't help here: the surface itself has to be made anew.
    WGPUSurfaceGetCurrentTextureStatus_Lost = 0x5,
    WGPUSurfaceGetCurrentTextureStatus_Error = 0x6,
} WGPUSurfaceGetCurrentTextureStatus;

// Only the formats the program meets; the library numbers 90-odd more.
typedef enum WGPUTextureFormat : uint32_t {
    WGPUTextureFormat_Undefined = 0x0,
    WGPUTextureFormat_RGBA8Unorm = 0x12,
    // An Srgb format encodes the linear values a shader writes and decodes them again on reading.
    // The plain Unorm twin stores the numbers as they are, so swapping one for the other changes
    // how bright the picture is.
    WGPUTextureFormat_RGBA8UnormSrgb = 0x13,
    WGPUTextureFormat_BGRA8Unorm = 0x17,
    WGPUTextureFormat_BGRA8UnormSrgb = 0x18,
    WGPUTextureFormat_RGB10A2Unorm = 0x1a,
    WGPUTextureFormat_RGBA16Float = 0x22,
} WGPUTextureFormat;

// The numbers in the names give the size: a Float32 or Uint32 takes 4 bytes, a Float32x3 takes 12.
// A Float32x2 at offset 0 followed by a Float32x4 at offset 8 therefore ends at byte 24.
typedef enum WGPUVertexFormat : uint32_t {
    WGPUVertexFormat_Float32 = 0x1c,
    WGPUVertexFormat_Float32x2 = 0x1d,
    WGPUVertexFormat_Float32x3 = 0x1e,
    WGPUVertexFormat_Float32x4 = 0x1f,
    WGPUVertexFormat_Uint32 = 0x20,
} WGPUVertexFormat;

// ---- Flags (64-bit) ----

typedef WGPUFlags WGPUBufferUsage;
// The usages are bits to be joined with |: Vertex with CopyDst is 0x20 | 0x8 = 0x28. A buffer can
// be used later only in the ways named when it was made.
static const WGPUBufferUsage WGPUBufferUsage_None = 0x0;
// A buffer to be read by the CPU may have CopyDst beside this and nothing else, so GPU results are
// first copied into a buffer made for reading.
static const WGPUBufferUsage WGPUBufferUsage_MapRead = 0x1;
static const WGPUBufferUsage WGPUBufferUsage_MapWrite = 0x2;
static const WGPUBufferUsage WGPUBufferUsage_CopySrc = 0x4;
// wgpuQueueWriteBuffer needs this on its target, as do copies made by a command encoder.
static const WGPUBufferUsage WGPUBufferUsage_CopyDst = 0x8;
static const WGPUBufferUsage WGPUBufferUsage_Vertex = 0x20;
static const WGPUBufferUsage WGPUBufferUsage_Uniform = 0x40;

typedef WGPUFlags WGPUTextureUsage;
static const WGPUTextureUsage WGPUTextureUsage_None = 0x0;
// A texture that is drawn into and then read back needs this with RenderAttachment: 0x1 | 0x10 =
// 0x11.
static const WGPUTextureUsage WGPUTextureUsage_CopySrc = 0x1;
static const WGPUTextureUsage WGPUTextureUsage_CopyDst = 0x2;
static const WGPUTextureUsage WGPUTextureUsage_TextureBinding = 0x4;
static const WGPUTextureUsage WGPUTextureUsage_RenderAttachment = 0x10;

typedef WGPUFlags WGPUShaderStage;
// A binding that both stages read has Vertex | Fragment, which is 0x3. With None no stage can see
// it.
static const WGPUShaderStage WGPUShaderStage_None = 0x0;
static const WGPUShaderStage WGPUShaderStage_Vertex = 0x1;
static const WGPUShaderStage WGPUShaderStage_Fragment = 0x2;

typedef WGPUFlags WGPUColorWriteMask;
// One bit each for red, green, blue and alpha.
static const WGPUColorWriteMask WGPUColorWriteMask_All = 0xf;

typedef WGPUFlags WGPUMapMode;
static const WGPUMapMode WGPUMapMode_Read = 0x1;

// ---- Structs, with the library's default values ----

typedef struct WGPUStringView {
    // The view borrows the bytes and never frees them. Null data with the default length stands
    // for no string at all, which text() turns into an empty one.
    char const* data = nullptr;
    size_t length = WGPU_STRLEN;
} WGPUStringView;

// An extension struct has this as its first member, so a pointer to it is also a pointer to the
// whole extension. The owner's nextInChain leads to the first one and next to the one after it.
typedef struct WGPUChainedStruct {
    struct WGPUChainedStruct* next = nullptr;
    WGPUSType sType{};
} WGPUChainedStruct;

// Returned by value from C functions, so a plain C struct: no member initializer (WGPUFuture{} is 0).
typedef struct WGPUFuture {
    uint64_t id;
} WGPUFuture;

typedef struct WGPUFutureWaitInfo {
    // The caller fills in the future and the library fills in completed. wait() checks completed
    // as well as the returned status.
    WGPUFuture future{};
    WGPUBool completed = WGPU_FALSE;
} WGPUFutureWaitInfo;

typedef struct WGPUInstanceCapabilities {
    WGPUChainedStruct* nextInChain = nullptr;
    // make_instance turns this on. Without it the library refuses a wait with a time limit above
    // zero, and wait(), which passes the largest limit, would fail instead of blocking.
    WGPUBool timedWaitAnyEnable = WGPU_FALSE;
    // Zero leaves the library's own maximum in force. wait() passes one future at a time, so it
    // needs no more.
    size_t timedWaitAnyMaxCount = 0;
} WGPUInstanceCapabilities;

typedef struct WGPUInstanceDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUInstanceCapabilities capabilities{};
} WGPUInstanceDescriptor;

typedef struct WGPURequestAdapterOptions {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUFeatureLevel featureLevel = WGPUFeatureLevel_Undefined;
    WGPUPowerPreference powerPreference = WGPUPowerPreference_Undefined;
    WGPUBool forceFallbackAdapter = WGPU_FALSE;
    WGPUBackendType backendType = WGPUBackendType_Undefined;
    // Null asks for an adapter without regard to a window. When it is set, the adapter must be
    // able to present to that surface.
    WGPUSurface compatibleSurface = nullptr;
} WGPURequestAdapterOptions;

// In every callback here the two userdata pointers come back just as they stood in the callback
// info. The message is a view that lasts only as long as the call, which is why the callbacks in
// webgpu.cpp copy what they keep with text().
typedef void (*WGPURequestAdapterCallback)(WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message,
                                           void* userdata1, void* userdata2);
typedef void (*WGPURequestDeviceCallback)(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message,
                                          void* userdata1, void* userdata2);
// This callback and the next get a pointer to the device handle, not the handle itself as the
// request callback does.
typedef void (*WGPUDeviceLostCallback)(WGPUDevice const* device, WGPUDeviceLostReason reason, WGPUStringView message,
                                       void* userdata1, void* userdata2);
typedef void (*WGPUUncapturedErrorCallback)(WGPUDevice const* device, WGPUErrorType type, WGPUStringView message,
                                            void* userdata1, void* userdata2);
typedef void (*WGPUBufferMapCallback)(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1,
                                      void* userdata2);
typedef void (*WGPUQueueWorkDoneCallback)(WGPUQueueWorkDoneStatus status, WGPUStringView message, void* userdata1,
                                          void* userdata2);
typedef void (*WGPUPopErrorScopeCallback)(WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message,
                                          void* userdata1, void* userdata2);

typedef struct WGPURequestAdapterCallbackInfo {
    WGPUChainedStruct* nextInChain = nullptr;
    // Zero is none of the named modes, so whoever fills in this struct has to choose one. The same
    // holds for the other callback infos that have a mode.
    WGPUCallbackMode mode{};
    WGPURequestAdapterCallback callback = nullptr;
    void* userdata1 = nullptr;
    void* userdata2 = nullptr;
} WGPURequestAdapterCallbackInfo;

typedef struct WGPURequestDeviceCallbackInfo {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUCallbackMode mode{};
    WGPURequestDeviceCallback callback = nullptr;
    void* userdata1 = nullptr;
    void* userdata2 = nullptr;
} WGPURequestDeviceCallbackInfo;

typedef struct WGPUDeviceLostCallbackInfo {
    WGPUChainedStruct* nextInChain = nullptr;
    // request_device allows spontaneous calls here, since nobody holds a future for a loss that
    // could be waited on.
    WGPUCallbackMode mode{};
    WGPUDeviceLostCallback callback = nullptr;
    void* userdata1 = nullptr;
    void* userdata2 = nullptr;
} WGPUDeviceLostCallbackInfo;

// There is no mode in this one, because an uncaptured error belongs to no future. The member order
// therefore differs from that of its neighbours.
typedef struct WGPUUncapturedErrorCallbackInfo {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUUncapturedErrorCallback callback = nullptr;
    void* userdata1 = nullptr;
    void* userdata2 = nullptr;
} WGPUUncapturedErrorCallbackInfo;

typedef struct WGPUBufferMapCallbackInfo {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUCallbackMode mode{};
    WGPUBufferMapCallback callback = nullptr;
    void* userdata1 = nullptr;
    void* userdata2 = nullptr;
} WGPUBufferMapCallbackInfo;

typedef struct WGPUQueueWorkDoneCallbackInfo {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUCallbackMode mode{};
    WGPUQueueWorkDoneCallback callback = nullptr;
    void* userdata1 = nullptr;
    void* userdata2 = nullptr;
} WGPUQueueWorkDoneCallbackInfo;

typedef struct WGPUPopErrorScopeCallbackInfo {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUCallbackMode mode{};
    WGPUPopErrorScopeCallback callback = nullptr;
    void* userdata1 = nullptr;
    void* userdata2 = nullptr;
} WGPUPopErrorScopeCallbackInfo;

// A limit left undefined asks for the default. Most members are ceilings, where a larger number
// asks for more; the two min... alignments work the other way round, and there a smaller number
// asks for more.
typedef struct WGPULimits {
    WGPUChainedStruct* nextInChain = nullptr;
    uint32_t maxTextureDimension1D = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxTextureDimension2D = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxTextureDimension3D = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxTextureArrayLayers = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxBindGroups = WGPU_LIMIT_U32_UNDEFINED;
    // downlevel_limits doesn't set this one or maxImmediateSize, so both go to the library as
    // undefined.
    uint32_t maxBindGroupsPlusVertexBuffers = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxBindingsPerBindGroup = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxDynamicUniformBuffersPerPipelineLayout = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxDynamicStorageBuffersPerPipelineLayout = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxSampledTexturesPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxSamplersPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxStorageBuffersPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxStorageTexturesPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxUniformBuffersPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
    // The sizes from here on are partly 64-bit. downlevel_limits asks for 16 << 10 = 16384 bytes
    // here and 128 << 20 = 134217728 bytes for storage.
    uint64_t maxUniformBufferBindingSize = WGPU_LIMIT_U64_UNDEFINED;
    uint64_t maxStorageBufferBindingSize = WGPU_LIMIT_U64_UNDEFINED;
    // An offset into a uniform buffer must be a multiple of this. At 256, two blocks of 64 bytes
    // in one buffer have to start at 0 and 256, not at 0 and 64.
    uint32_t minUniformBufferOffsetAlignment = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t minStorageBufferOffsetAlignment = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxVertexBuffers = WGPU_LIMIT_U32_UNDEFINED;
    // On a 64-bit target three 32-bit members end at byte 92 just before this one, so the compiler
    // leaves four bytes empty and puts it at 96. A member added or dropped above would move it and
    // all that follow.
    uint64_t maxBufferSize = WGPU_LIMIT_U64_UNDEFINED;
    uint32_t maxVertexAttributes = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxVertexBufferArrayStride = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxInterStageShaderVariables = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxColorAttachments = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxColorAttachmentBytesPerSample = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxComputeWorkgroupStorageSize = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxComputeInvocationsPerWorkgroup = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxComputeWorkgroupSizeX = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxComputeWorkgroupSizeY = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxComputeWorkgroupSizeZ = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxComputeWorkgroupsPerDimension = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxImmediateSize = WGPU_LIMIT_U32_UNDEFINED;
} WGPULimits;

typedef struct WGPUQueueDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
} WGPUQueueDescriptor;

typedef struct WGPUDeviceDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
    size_t requiredFeatureCount = 0;
    WGPUFeatureName const* requiredFeatures = nullptr;
    // Null would ask for the default limits. The struct is only pointed at, so it must still exist
    // when the device is requested; request_device keeps it in a local variable until its wait is
    // over.
    WGPULimits const* requiredLimits = nullptr;
    WGPUQueueDescriptor defaultQueue{};
    // These two callbacks stay in use for the device's whole life, long after the request is done,
    // so what their userdata points to must live as long.
    WGPUDeviceLostCallbackInfo deviceLostCallbackInfo{};
    WGPUUncapturedErrorCallbackInfo uncapturedErrorCallbackInfo{};
} WGPUDeviceDescriptor;

// The strings belong to the library and are given back with wgpuAdapterInfoFreeMembers once the
// info was fetched. request_one_adapter therefore takes what it needs from backendType first and
// then frees them.
typedef struct WGPUAdapterInfo {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView vendor{};
    WGPUStringView architecture{};
    WGPUStringView device{};
    WGPUStringView description{};
    WGPUBackendType backendType = WGPUBackendType_Undefined;
    WGPUAdapterType adapterType{};
    uint32_t vendorID = 0;
    uint32_t deviceID = 0;
    uint32_t subgroupMinSize = 0;
    uint32_t subgroupMaxSize = 0;
} WGPUAdapterInfo;

typedef struct WGPUShaderSourceWGSL {
    // The tag is set already, so a caller fills in just the code and points the module
    // descriptor's nextInChain at this member. A module descriptor without such a source has no
    // shader text.
    WGPUChainedStruct chain{nullptr, WGPUSType_ShaderSourceWGSL};
    WGPUStringView code{};
} WGPUShaderSourceWGSL;

typedef struct WGPUShaderModuleDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
} WGPUShaderModuleDescriptor;

typedef struct WGPUBufferBindingLayout {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUBufferBindingType type = WGPUBufferBindingType_Undefined;
    // When true, the offset is given anew with each wgpuRenderPassEncoderSetBindGroup, so one bind
    // group can serve many blocks of a buffer.
    WGPUBool hasDynamicOffset = WGPU_FALSE;
    // Zero puts off the check that the buffer is large enough for the shader until something is
    // drawn.
    uint64_t minBindingSize = 0;
} WGPUBufferBindingLayout;

typedef struct WGPUSamplerBindingLayout {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUSamplerBindingType type{};
} WGPUSamplerBindingLayout;

typedef struct WGPUTextureBindingLayout {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUTextureSampleType sampleType{};
    WGPUTextureViewDimension viewDimension = WGPUTextureViewDimension_Undefined;
    WGPUBool multisampled = WGPU_FALSE;
} WGPUTextureBindingLayout;

typedef struct WGPUStorageTextureBindingLayout {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStorageTextureAccess access{};
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
    WGPUTextureViewDimension viewDimension = WGPUTextureViewDimension_Undefined;
} WGPUStorageTextureBindingLayout;

// The layout entry's nested binding layouts start all-zero ("not used"), unlike the standalone
// structs' own defaults.
typedef struct WGPUBindGroupLayoutEntry {
    WGPUChainedStruct* nextInChain = nullptr;
    uint32_t binding = 0;
    // With no stage set the shader can't use the binding, so this has to be filled in for each
    // entry.
    WGPUShaderStage visibility = WGPUShaderStage_None;
    uint32_t bindingArraySize = 0;
    // Written out in full because an empty {} would take the standalone default, Undefined, which
    // is 1 and counts as a buffer binding. An entry meant for another kind of resource would then
    // describe two at once.
    WGPUBufferBindingLayout buffer{nullptr, WGPUBufferBindingType_BindingNotUsed, WGPU_FALSE, 0};
    WGPUSamplerBindingLayout sampler{nullptr, WGPUSamplerBindingType_BindingNotUsed};
    WGPUTextureBindingLayout texture{nullptr, WGPUTextureSampleType_BindingNotUsed, WGPUTextureViewDimension_Undefined,
                                     WGPU_FALSE};
    WGPUStorageTextureBindingLayout storageTexture{nullptr, WGPUStorageTextureAccess_BindingNotUsed,
                                                   WGPUTextureFormat_Undefined, WGPUTextureViewDimension_Undefined};
} WGPUBindGroupLayoutEntry;

typedef struct WGPUBindGroupLayoutDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
    size_t entryCount = 0;
    WGPUBindGroupLayoutEntry const* entries = nullptr;
} WGPUBindGroupLayoutDescriptor;

typedef struct WGPUPipelineLayoutDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
    size_t bindGroupLayoutCount = 0;
    // The place in this array is the group number: the layout at index 1 belongs to @group(1) in
    // the shader and to groupIndex 1 when the group is set.
    WGPUBindGroupLayout const* bindGroupLayouts = nullptr;
    uint32_t immediateSize = 0;
} WGPUPipelineLayoutDescriptor;

typedef struct WGPUVertexAttribute {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUVertexFormat format{};
    uint64_t offset = 0;
    // The number of the @location in the vertex shader that this attribute feeds. It must be
    // unique across all the vertex buffers of the pipeline.
    uint32_t shaderLocation = 0;
} WGPUVertexAttribute;

typedef struct WGPUVertexBufferLayout {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUVertexStepMode stepMode = WGPUVertexStepMode_Undefined;
    // Bytes from the start of one element to the start of the next. It must be a multiple of 4 and
    // reach past the end of the last attribute.
    uint64_t arrayStride = 0;
    size_t attributeCount = 0;
    WGPUVertexAttribute const* attributes = nullptr;
} WGPUVertexBufferLayout;

typedef struct WGPUConstantEntry {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView key{};
    // A double whatever the constant's type in the shader; the library converts it.
    double value = 0.;
} WGPUConstantEntry;

typedef struct WGPUVertexState {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUShaderModule module = nullptr;
    // Left as no string, the library takes the module's one entry point for the stage, and fails
    // if there are several.
    WGPUStringView entryPoint{};
    size_t constantCount = 0;
    WGPUConstantEntry const* constants = nullptr;
    size_t bufferCount = 0;
    // The place in this array is the slot that wgpuRenderPassEncoderSetVertexBuffer fills.
    WGPUVertexBufferLayout const* buffers = nullptr;
} WGPUVertexState;

typedef struct WGPUPrimitiveState {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUPrimitiveTopology topology = WGPUPrimitiveTopology_Undefined;
    // It matters for strips drawn with an index buffer; for lists it stays undefined.
    WGPUIndexFormat stripIndexFormat = WGPUIndexFormat_Undefined;
    WGPUFrontFace frontFace = WGPUFrontFace_Undefined;
    WGPUCullMode cullMode = WGPUCullMode_Undefined;
    WGPUBool unclippedDepth = WGPU_FALSE;
} WGPUPrimitiveState;

typedef struct WGPUMultisampleState {
    WGPUChainedStruct* nextInChain = nullptr;
    // One sample means no multisampling. The count must equal the sampleCount of the textures the
    // pipeline draws into.
    uint32_t count = 1;
    // One bit for each sample; all bits set lets every sample be written.
    uint32_t mask = 0xFFFFFFFF;
    WGPUBool alphaToCoverageEnabled = WGPU_FALSE;
} WGPUMultisampleState;

typedef struct WGPUBlendComponent {
    // Left undefined, the three members mean Add, One and Zero, so the source replaces what was
    // there.
    WGPUBlendOperation operation = WGPUBlendOperation_Undefined;
    WGPUBlendFactor srcFactor = WGPUBlendFactor_Undefined;
    WGPUBlendFactor dstFactor = WGPUBlendFactor_Undefined;
} WGPUBlendComponent;

typedef struct WGPUBlendState {
    WGPUBlendComponent color{};
    WGPUBlendComponent alpha{};
} WGPUBlendState;

typedef struct WGPUColorTargetState {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
    // Null switches blending off. The state is pointed at, so it must live until the pipeline has
    // been created.
    WGPUBlendState const* blend = nullptr;
    WGPUColorWriteMask writeMask = WGPUColorWriteMask_All;
} WGPUColorTargetState;

typedef struct WGPUFragmentState {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUShaderModule module = nullptr;
    WGPUStringView entryPoint{};
    size_t constantCount = 0;
    WGPUConstantEntry const* constants = nullptr;
    size_t targetCount = 0;
    WGPUColorTargetState const* targets = nullptr;
} WGPUFragmentState;

// Declared without its members, since the pipeline descriptor just holds a pointer to it. The
// pointer itself can't be left out, as it keeps the members after it in their places.
struct WGPUDepthStencilState;

typedef struct WGPURenderPipelineDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
    WGPUPipelineLayout layout = nullptr;
    WGPUVertexState vertex{};
    WGPUPrimitiveState primitive{};
    WGPUDepthStencilState const* depthStencil = nullptr;
    WGPUMultisampleState multisample{};
    WGPUFragmentState const* fragment = nullptr;
} WGPURenderPipelineDescriptor;

typedef struct WGPUBufferDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
    WGPUBufferUsage usage = WGPUBufferUsage_None;
    uint64_t size = 0;
    // When true the buffer can be written by the CPU as soon as it is made, and it must be
    // unmapped before the GPU uses it. The size must then be a multiple of 4.
    WGPUBool mappedAtCreation = WGPU_FALSE;
} WGPUBufferDescriptor;

// One entry stands for one resource, so one of buffer, sampler and textureView is set and the
// others stay null. The offset and size count for a buffer alone.
typedef struct WGPUBindGroupEntry {
    WGPUChainedStruct* nextInChain = nullptr;
    uint32_t binding = 0;
    WGPUBuffer buffer = nullptr;
    uint64_t offset = 0;
    // The default binds everything from the offset to the end of the buffer.
    uint64_t size = WGPU_WHOLE_SIZE;
    WGPUSampler sampler = nullptr;
    WGPUTextureView textureView = nullptr;
} WGPUBindGroupEntry;

typedef struct WGPUBindGroupDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
    WGPUBindGroupLayout layout = nullptr;
    size_t entryCount = 0;
    WGPUBindGroupEntry const* entries = nullptr;
} WGPUBindGroupDescriptor;

typedef struct WGPUExtent3D {
    // The width has no usable default, while a height and depth of 1 let a plain row be given by
    // its width alone.
    uint32_t width = 0;
    uint32_t height = 1;
    uint32_t depthOrArrayLayers = 1;
} WGPUExtent3D;

typedef struct WGPUOrigin3D {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t z = 0;
} WGPUOrigin3D;

typedef struct WGPUTextureDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
    WGPUTextureUsage usage = WGPUTextureUsage_None;
    WGPUTextureDimension dimension = WGPUTextureDimension_Undefined;
    WGPUExtent3D size{};
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
    uint32_t mipLevelCount = 1;
    uint32_t sampleCount = 1;
    // Other formats that views of this texture may have, such as the Srgb twin of a Unorm format.
    // A view in the texture's own format needs no entry.
    size_t viewFormatCount = 0;
    WGPUTextureFormat const* viewFormats = nullptr;
} WGPUTextureDescriptor;

typedef struct WGPUTextureViewDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
    WGPUTextureViewDimension dimension = WGPUTextureViewDimension_Undefined;
    uint32_t baseMipLevel = 0;
    // The default takes every level from baseMipLevel on: with four levels and a base of 1 the
    // view has three. arrayLayerCount works the same way with baseArrayLayer.
    uint32_t mipLevelCount = WGPU_MIP_LEVEL_COUNT_UNDEFINED;
    uint32_t baseArrayLayer = 0;
    uint32_t arrayLayerCount = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
    WGPUTextureAspect aspect = WGPUTextureAspect_Undefined;
    WGPUTextureUsage usage = WGPUTextureUsage_None;
} WGPUTextureViewDescriptor;

typedef struct WGPUCommandEncoderDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
} WGPUCommandEncoderDescriptor;

// The order is red, green, blue, alpha. For an Srgb target a clear colour is given in linear
// values, which the library encodes as it stores them.
typedef struct WGPUColor {
    double r = 0.;
    double g = 0.;
    double b = 0.;
    double a = 0.;
} WGPUColor;

typedef struct WGPURenderPassColorAttachment {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUTextureView view = nullptr;
    // It names a slice of a 3D texture. For a view of a 2D texture it must stay undefined, and 0
    // isn't the same as undefined.
    uint32_t depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    // When the view is multisampled, its samples are averaged into this single-sample view at the
    // end of the pass. Null means that nothing is resolved.
    WGPUTextureView resolveTarget = nullptr;
    // Neither operation has a usable default, so both must be set for each attachment that has a
    // view.
    WGPULoadOp loadOp = WGPULoadOp_Undefined;
    WGPUStoreOp storeOp = WGPUStoreOp_Undefined;
    WGPUColor clearValue{};
} WGPURenderPassColorAttachment;

struct WGPURenderPassDepthStencilAttachment;
struct WGPUPassTimestampWrites;

typedef struct WGPURenderPassDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
    size_t colorAttachmentCount = 0;
    WGPURenderPassColorAttachment const* colorAttachments = nullptr;
    // Null here and in the two members below means a pass without depth, occlusion queries or
    // timestamps.
    WGPURenderPassDepthStencilAttachment const* depthStencilAttachment = nullptr;
    WGPUQuerySet occlusionQuerySet = nullptr;
    WGPUPassTimestampWrites const* timestampWrites = nullptr;
} WGPURenderPassDescriptor;

typedef struct WGPUCommandBufferDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
} WGPUCommandBufferDescriptor;

typedef struct WGPUTexelCopyTextureInfo {
    WGPUTexture texture = nullptr;
    uint32_t mipLevel = 0;
    WGPUOrigin3D origin{};
    WGPUTextureAspect aspect = WGPUTextureAspect_Undefined;
} WGPUTexelCopyTextureInfo;

typedef struct WGPUTexelCopyBufferLayout {
    uint64_t offset = 0;
    // For a copy between a texture and a buffer the row length must be a multiple of 256. A row of
    // 100 pixels at 4 bytes is 400 bytes, so the stride is 512, and the reader skips the last 112
    // bytes of each row.
    uint32_t bytesPerRow = WGPU_COPY_STRIDE_UNDEFINED;
    uint32_t rowsPerImage = WGPU_COPY_STRIDE_UNDEFINED;
} WGPUTexelCopyBufferLayout;

typedef struct WGPUTexelCopyBufferInfo {
    WGPUTexelCopyBufferLayout layout{};
    WGPUBuffer buffer = nullptr;
} WGPUTexelCopyBufferInfo;

typedef struct WGPUSurfaceSourceXlibWindow {
    WGPUChainedStruct chain{nullptr, WGPUSType_SurfaceSourceXlibWindow};
    // The native handles in these three structs are untyped pointers, so this header needs none of
    // the window systems' own headers. The caller must keep the window or layer alive while the
    // surface uses it.
    void* display = nullptr;
    uint64_t window = 0;
} WGPUSurfaceSourceXlibWindow;

typedef struct WGPUSurfaceSourceMetalLayer {
    WGPUChainedStruct chain{nullptr, WGPUSType_SurfaceSourceMetalLayer};
    void* layer = nullptr;
} WGPUSurfaceSourceMetalLayer;

typedef struct WGPUSurfaceSourceWindowsHWND {
    WGPUChainedStruct chain{nullptr, WGPUSType_SurfaceSourceWindowsHWND};
    void* hinstance = nullptr;
    void* hwnd = nullptr;
} WGPUSurfaceSourceWindowsHWND;

typedef struct WGPUSurfaceDescriptor {
    // It must lead to one of the three surface sources above, as nothing else here says which
    // window is meant.
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
} WGPUSurfaceDescriptor;

// The arrays belong to the library and are given back with wgpuSurfaceCapabilitiesFreeMembers. A
// format or mode wanted later has to be copied out before that.
typedef struct WGPUSurfaceCapabilities {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUTextureUsage usages = WGPUTextureUsage_None;
    size_t formatCount = 0;
    WGPUTextureFormat const* formats = nullptr;
    size_t presentModeCount = 0;
    WGPUPresentMode const* presentModes = nullptr;
    size_t alphaModeCount = 0;
    WGPUCompositeAlphaMode const* alphaModes = nullptr;
} WGPUSurfaceCapabilities;

typedef struct WGPUSurfaceConfiguration {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUDevice device = nullptr;
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
    WGPUTextureUsage usage = WGPUTextureUsage_RenderAttachment;
    // In pixels. Both sides start at 0 and must be set, and the surface has to be configured again
    // when the window's size changes.
    uint32_t width = 0;
    uint32_t height = 0;
    size_t viewFormatCount = 0;
    WGPUTextureFormat const* viewFormats = nullptr;
    WGPUCompositeAlphaMode alphaMode = WGPUCompositeAlphaMode_Auto;
    WGPUPresentMode presentMode = WGPUPresentMode_Undefined;
} WGPUSurfaceConfiguration;

typedef struct WGPUSurfaceTexture {
    WGPUChainedStruct* nextInChain = nullptr;
    // The caller owns the reference it gets here and must release it, for instance through a
    // Texture. Look at status first: without success there is no texture to draw into.
    WGPUTexture texture = nullptr;
    WGPUSurfaceGetCurrentTextureStatus status{};
} WGPUSurfaceTexture;

// ---- Functions ----

WGPUInstance wgpuCreateInstance(WGPUInstanceDescriptor const* descriptor);
// The call returns at once with a future, and the adapter comes through the callback. With
// WaitAnyOnly nothing arrives until that future is waited for.
WGPUFuture wgpuInstanceRequestAdapter(WGPUInstance instance, WGPURequestAdapterOptions const* options,
                                      WGPURequestAdapterCallbackInfo callbackInfo);
// Returns once at least one of the futures is complete and marks it in its wait info. The time
// limit is in nanoseconds.
WGPUWaitStatus wgpuInstanceWaitAny(WGPUInstance instance, size_t futureCount, WGPUFutureWaitInfo* futures,
                                   uint64_t timeoutNS);
// Runs the callbacks that are due and allow it. Those made with WaitAnyOnly are not called from
// here.
void wgpuInstanceProcessEvents(WGPUInstance instance);
WGPUSurface wgpuInstanceCreateSurface(WGPUInstance instance, WGPUSurfaceDescriptor const* descriptor);
void wgpuInstanceRelease(WGPUInstance instance);

WGPUStatus wgpuAdapterGetLimits(WGPUAdapter adapter, WGPULimits* limits);
WGPUStatus wgpuAdapterGetInfo(WGPUAdapter adapter, WGPUAdapterInfo* info);
// It takes the struct by value, so the caller's copy still holds the old string pointers
// afterwards and they must not be read.
void wgpuAdapterInfoFreeMembers(WGPUAdapterInfo adapterInfo);
WGPUFuture wgpuAdapterRequestDevice(WGPUAdapter adapter, WGPUDeviceDescriptor const* descriptor,
                                    WGPURequestDeviceCallbackInfo callbackInfo);
void wgpuAdapterRelease(WGPUAdapter adapter);

// Each call hands out a reference that the caller must release, so request_device puts it straight
// into a Queue.
WGPUQueue wgpuDeviceGetQueue(WGPUDevice device);
// The create functions give back a handle even when the descriptor is wrong. The mistake shows up
// through an error scope or the uncaptured error callback, so a handle that isn't null proves
// nothing about it.
WGPUShaderModule wgpuDeviceCreateShaderModule(WGPUDevice device, WGPUShaderModuleDescriptor const* descriptor);
WGPUBindGroupLayout wgpuDeviceCreateBindGroupLayout(WGPUDevice device, WGPUBindGroupLayoutDescriptor const* descriptor);
WGPUPipelineLayout wgpuDeviceCreatePipelineLayout(WGPUDevice device, WGPUPipelineLayoutDescriptor const* descriptor);
WGPURenderPipeline wgpuDeviceCreateRenderPipeline(WGPUDevice device, WGPURenderPipelineDescriptor const* descriptor);
WGPUBuffer wgpuDeviceCreateBuffer(WGPUDevice device, WGPUBufferDescriptor const* descriptor);
WGPUBindGroup wgpuDeviceCreateBindGroup(WGPUDevice device, WGPUBindGroupDescriptor const* descriptor);
WGPUTexture wgpuDeviceCreateTexture(WGPUDevice device, WGPUTextureDescriptor const* descriptor);
WGPUCommandEncoder wgpuDeviceCreateCommandEncoder(WGPUDevice device, WGPUCommandEncoderDescriptor const* descriptor);
// Scopes stack up, and an error goes to the innermost one whose filter fits. An error caught there
// never reaches on_uncaptured_error and so doesn't add to gpu_error_count. Each push needs its own
// pop.
void wgpuDevicePushErrorScope(WGPUDevice device, WGPUErrorFilter filter);
WGPUFuture wgpuDevicePopErrorScope(WGPUDevice device, WGPUPopErrorScopeCallbackInfo callbackInfo);
WGPUStatus wgpuDeviceGetLimits(WGPUDevice device, WGPULimits* limits);
// It ends the device at once, whoever else still holds a reference, and the loss callback hears of
// it. The caller's own reference must still be released.
void wgpuDeviceDestroy(WGPUDevice device);
void wgpuDeviceRelease(WGPUDevice device);
void wgpuDeviceTick(WGPUDevice device);

// The data is copied before the call returns, so the caller may reuse its memory straight away.
// Offset and size must be multiples of 4.
void wgpuQueueWriteBuffer(WGPUQueue queue, WGPUBuffer buffer, uint64_t bufferOffset, void const* data, size_t size);
// A command buffer can be submitted once. Submitting it doesn't give up the caller's handle, which
// still has to be released.
void wgpuQueueSubmit(WGPUQueue queue, size_t commandCount, WGPUCommandBuffer const* commands);
WGPUFuture wgpuQueueOnSubmittedWorkDone(WGPUQueue queue, WGPUQueueWorkDoneCallbackInfo callbackInfo);
void wgpuQueueRelease(WGPUQueue queue);

void wgpuShaderModuleRelease(WGPUShaderModule shaderModule);
void wgpuBindGroupLayoutRelease(WGPUBindGroupLayout bindGroupLayout);
void wgpuPipelineLayoutRelease(WGPUPipelineLayout pipelineLayout);
void wgpuRenderPipelineRelease(WGPURenderPipeline renderPipeline);
void wgpuBindGroupRelease(WGPUBindGroup bindGroup);

// Until the pass is ended the command encoder is locked, and other commands recorded on it are
// errors.
WGPURenderPassEncoder wgpuCommandEncoderBeginRenderPass(WGPUCommandEncoder commandEncoder,
                                                        WGPURenderPassDescriptor const* descriptor);
void wgpuCommandEncoderCopyTextureToBuffer(WGPUCommandEncoder commandEncoder, WGPUTexelCopyTextureInfo const* source,
                                           WGPUTexelCopyBufferInfo const* destination, WGPUExtent3D const* copySize);
WGPUCommandBuffer wgpuCommandEncoderFinish(WGPUCommandEncoder commandEncoder,
                                           WGPUCommandBufferDescriptor const* descriptor);
void wgpuCommandEncoderRelease(WGPUCommandEncoder commandEncoder);
void wgpuCommandBufferRelease(WGPUCommandBuffer commandBuffer);

void wgpuRenderPassEncoderSetPipeline(WGPURenderPassEncoder renderPassEncoder, WGPURenderPipeline pipeline);
void wgpuRenderPassEncoderSetBindGroup(WGPURenderPassEncoder renderPassEncoder, uint32_t groupIndex,
                                       WGPUBindGroup group, size_t dynamicOffsetCount, uint32_t const* dynamicOffsets);
void wgpuRenderPassEncoderSetVertexBuffer(WGPURenderPassEncoder renderPassEncoder, uint32_t slot, WGPUBuffer buffer,
                                          uint64_t offset, uint64_t size);
// Each instance draws vertexCount vertices, so 4 vertices and 1000 instances run the vertex
// shader's work for 4000 of them in a single call.
void wgpuRenderPassEncoderDraw(WGPURenderPassEncoder renderPassEncoder, uint32_t vertexCount, uint32_t instanceCount,
                               uint32_t firstVertex, uint32_t firstInstance);
// Ending is separate from releasing: a pass that is released without an end leaves its command
// encoder impossible to finish.
void wgpuRenderPassEncoderEnd(WGPURenderPassEncoder renderPassEncoder);
void wgpuRenderPassEncoderRelease(WGPURenderPassEncoder renderPassEncoder);

// The buffer can't be read until the callback reports success. The offset must be a multiple of 8
// and the size a multiple of 4.
WGPUFuture wgpuBufferMapAsync(WGPUBuffer buffer, WGPUMapMode mode, size_t offset, size_t size,
                              WGPUBufferMapCallbackInfo callbackInfo);
// The pointer lasts until the buffer is unmapped or destroyed, so copy out what is needed before
// that. It is null when the range isn't mapped.
void const* wgpuBufferGetConstMappedRange(WGPUBuffer buffer, size_t offset, size_t size);
void wgpuBufferUnmap(WGPUBuffer buffer);
uint64_t wgpuBufferGetSize(WGPUBuffer buffer);
void wgpuBufferDestroy(WGPUBuffer buffer);
void wgpuBufferRelease(WGPUBuffer buffer);

WGPUTextureView wgpuTextureCreateView(WGPUTexture texture, WGPUTextureViewDescriptor const* descriptor);
uint32_t wgpuTextureGetWidth(WGPUTexture texture);
uint32_t wgpuTextureGetHeight(WGPUTexture texture);
WGPUTextureFormat wgpuTextureGetFormat(WGPUTexture texture);
// It frees the memory without waiting for the last reference. The handle itself still needs its
// release.
void wgpuTextureDestroy(WGPUTexture texture);
void wgpuTextureRelease(WGPUTexture texture);
void wgpuTextureViewRelease(WGPUTextureView textureView);

WGPUStatus wgpuSurfaceGetCapabilities(WGPUSurface surface, WGPUAdapter adapter, WGPUSurfaceCapabilities* capabilities);
void wgpuSurfaceCapabilitiesFreeMembers(WGPUSurfaceCapabilities surfaceCapabilities);
void wgpuSurfaceConfigure(WGPUSurface surface, WGPUSurfaceConfiguration const* config);
void wgpuSurfaceUnconfigure(WGPUSurface surface);
// The texture is good for one frame. It must be drawn and submitted before wgpuSurfacePresent,
// after which a new one has to be fetched.
void wgpuSurfaceGetCurrentTexture(WGPUSurface surface, WGPUSurfaceTexture* surfaceTexture);
void wgpuSurfacePresent(WGPUSurface surface);
void wgpuSurfaceRelease(WGPUSurface surface);

}  // extern "C"

// ---- Owners ----

// Owns one reference to a WebGPU object and drops it with the object's release function.
template <typename Handle, void (*release)(Handle)>
class Owned {
  public:
    Owned() = default;
    // Takes over the reference the caller holds and adds none, so a handle must be wrapped once.
    // It is explicit so that a raw handle never turns into an owner unnoticed.
    explicit Owned(Handle handle) : handle_(handle) {}
    // The source is left empty, so its destructor has nothing to release.
    Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        // Without this check a move onto itself would release the handle in reset() and leave the
        // owner empty.
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    // Two owners of one reference would both release it, so there is no copying.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }

    // It lends the handle: the owner still releases it, so the caller must neither release it nor
    // keep it for longer than the owner lives.
    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset() {
        // The member is cleared before the release function runs, so a second reset() does nothing
        // and release is never called with null.
        if (handle_) release(std::exchange(handle_, nullptr));
    }

  private:
    Handle handle_ = nullptr;
};

namespace gpu {

using Instance = Owned<WGPUInstance, wgpuInstanceRelease>;
using Adapter = Owned<WGPUAdapter, wgpuAdapterRelease>;
using Device = Owned<WGPUDevice, wgpuDeviceRelease>;
using Queue = Owned<WGPUQueue, wgpuQueueRelease>;
using Surface = Owned<WGPUSurface, wgpuSurfaceRelease>;
using ShaderModule = Owned<WGPUShaderModule, wgpuShaderModuleRelease>;
using BindGroupLayout = Owned<WGPUBindGroupLayout, wgpuBindGroupLayoutRelease>;
using PipelineLayout = Owned<WGPUPipelineLayout, wgpuPipelineLayoutRelease>;
using RenderPipeline = Owned<WGPURenderPipeline, wgpuRenderPipelineRelease>;
using BindGroup = Owned<WGPUBindGroup, wgpuBindGroupRelease>;
using Buffer = Owned<WGPUBuffer, wgpuBufferRelease>;
using Texture = Owned<WGPUTexture, wgpuTextureRelease>;
using TextureView = Owned<WGPUTextureView, wgpuTextureViewRelease>;
using CommandEncoder = Owned<WGPUCommandEncoder, wgpuCommandEncoderRelease>;
using CommandBuffer = Owned<WGPUCommandBuffer, wgpuCommandBufferRelease>;
using RenderPassEncoder = Owned<WGPURenderPassEncoder, wgpuRenderPassEncoderRelease>;

// A label or a WGSL text as the API takes it.
inline WGPUStringView view(const char* text) { return WGPUStringView{text, WGPU_STRLEN}; }
// Makes a copy, so the result outlives the view. That is what lets a message be kept after the
// callback that brought it has returned.
inline std::string text(WGPUStringView v) {
    if (!v.data) return {};
    return v.length == WGPU_STRLEN ? std::string(v.data) : std::string(v.data, v.length);
}

// Whether the GPU library can be used: on Windows, where Dawn's DLL is loaded when the GPU is first
// needed, nothing or what is missing and where to get it; elsewhere always nothing (the system's
// loader has found it already).
std::optional<std::string> load_library();

// An instance whose waits may block without a time limit (adapter, device and read-back requests
// are completed by blocking the calling thread).
Instance make_instance();

// Standard error goes to /dev/null while one lives. Dawn writes some findings straight there (what
// the Vulkan loader says while it looks for a driver, a surface it could not make, a surface it
// was asked to unconfigure), and the program says itself what failed. It does nothing in the
// plug-in, whose standard error is the host's. On Windows the library has a C runtime of its own
// whose descriptors share the console's handles: there what it writes to its standard output and
// error is dropped instead, and ours stay as they are.
class QuietStderr {
  public:
    // Spells may overlap: with one inside another the count goes 1, 2, 1, 0, and only the first
    // and the last step change anything. Outside Windows, standard error stays as it is when
    // /dev/null can't be opened.
    QuietStderr();
    ~QuietStderr();
    // A copy would end a spell that it never began and upset the count.
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;
};

// Where the program's own lines go: standard error, or while it is quietened, the real one behind it.
int program_stderr();

// The first adapter that runs on real hardware or a real driver, or nothing. Dawn's Null backend
// is not one: it draws nothing and reads back zeros.
Adapter request_adapter(WGPUInstance instance, WGPURequestAdapterOptions options);

// The device "norvy" with the down-level limits widened to the adapter's texture sizes, and its
// queue; or the library's message for the refusal. Every error the device raises later is
// counted (gpu_error_count) and, in the program, written to standard error.
struct DeviceAndQueue {
    // Members are destroyed in reverse order, so the queue's reference goes before the device's.
    Device device;
    Queue queue;
};
// `lost`, when given, is set once the device is lost or destroyed; it must outlive the device.
std::variant<DeviceAndQueue, std::string> request_device(WGPUInstance instance, WGPUAdapter adapter,
                                                         std::atomic<bool>* lost = nullptr);

// The limits asked for: the conservative set for down-level hardware, with the adapter's own
// maximum texture dimensions.
WGPULimits downlevel_limits(const WGPULimits& adapter);

// The largest side of a 2D texture the device takes; 0 when the device won't say.
uint32_t max_texture_side(WGPUDevice device);

// Blocks until the future completes. False when the wait itself failed.
bool wait(WGPUInstance instance, WGPUFuture future);

// Blocks until the queue has finished all work submitted so far; nothing, or the library's message.
std::optional<std::string> wait_idle(WGPUInstance instance, WGPUQueue queue);

// How many validation, out-of-memory, internal or device-lost errors the library has reported in
// this process; tests read it around the work they check.
uint64_t gpu_error_count();

}  // namespace gpu
