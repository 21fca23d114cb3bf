// The project's own WebGPU declarations against the library: struct layouts against the table
// taken from the library's debug info, and the library's error reporting reaching the program.
#include "webgpu.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <set>
#include <string>

#include "gpu_fixture.h"

namespace {

// Checks the project's own WebGPU declarations against the library in two ways, by layout and by
// behaviour. For layout, two tables of Row are folded by layout_of into nested maps and compared
// struct by struct, one table coming from an included file and the other filled in by the compiler
// through sizeof and offsetof. The remaining tests call the library: one asks for adapters by
// backend, and the last two work on the device shared through gpu_env(). Those cover where a
// validation error ends up, in a scope or in the error count and on stderr, and which limits carry
// over from the adapter.
struct Row {
    const char* type;
    // The empty text can't clash with a real member name, so a struct's size can share one map
    // with its offsets.
    const char* member;  // empty for the struct's size
    // In bytes: sizeof for a size row, offsetof for a member row.
    size_t value;
};

// The included text has to be a list of initialisers for Row, with struct and member names spelled
// exactly as in the headers, because the comparison matches them as strings.
const Row library[] = {
#include "webgpu_abi_table.inc"
};

// #T turns the name into text exactly as written, so the map key and the type measured can't drift
// apart.
#define SIZE(T) \
    Row { #T, "", sizeof(T) }
// A member that is renamed or removed in webgpu.h stops this file from compiling, as offsetof
// needs it to exist. On a 64-bit target FIELD(WGPUStringView, length) becomes { "WGPUStringView",
// "length", 8 }, since the data pointer in front of it takes eight bytes.
#define FIELD(T, m) \
    Row { #T, #m, offsetof(T, m) }

// The order of the rows doesn't matter, but each struct needs its SIZE row and a FIELD row for
// every member the library's table lists, or the comparison fails for that struct. A struct that
// is declared in webgpu.h but not listed here isn't compared at all, so a new declaration needs
// its rows added by hand.
const Row declared[] = {
    SIZE(WGPUStringView),
    FIELD(WGPUStringView, data),
    FIELD(WGPUStringView, length),
    SIZE(WGPUChainedStruct),
    FIELD(WGPUChainedStruct, next),
    FIELD(WGPUChainedStruct, sType),
    SIZE(WGPUFuture),
    FIELD(WGPUFuture, id),
    SIZE(WGPUFutureWaitInfo),
    FIELD(WGPUFutureWaitInfo, future),
    FIELD(WGPUFutureWaitInfo, completed),
    SIZE(WGPUInstanceCapabilities),
    FIELD(WGPUInstanceCapabilities, nextInChain),
    FIELD(WGPUInstanceCapabilities, timedWaitAnyEnable),
    FIELD(WGPUInstanceCapabilities, timedWaitAnyMaxCount),
    SIZE(WGPUInstanceDescriptor),
    FIELD(WGPUInstanceDescriptor, nextInChain),
    FIELD(WGPUInstanceDescriptor, capabilities),
    SIZE(WGPURequestAdapterOptions),
    FIELD(WGPURequestAdapterOptions, nextInChain),
    FIELD(WGPURequestAdapterOptions, featureLevel),
    FIELD(WGPURequestAdapterOptions, powerPreference),
    FIELD(WGPURequestAdapterOptions, forceFallbackAdapter),
    FIELD(WGPURequestAdapterOptions, backendType),
    FIELD(WGPURequestAdapterOptions, compatibleSurface),
    SIZE(WGPURequestAdapterCallbackInfo),
    FIELD(WGPURequestAdapterCallbackInfo, nextInChain),
    FIELD(WGPURequestAdapterCallbackInfo, mode),
    FIELD(WGPURequestAdapterCallbackInfo, callback),
    FIELD(WGPURequestAdapterCallbackInfo, userdata1),
    FIELD(WGPURequestAdapterCallbackInfo, userdata2),
    SIZE(WGPURequestDeviceCallbackInfo),
    FIELD(WGPURequestDeviceCallbackInfo, nextInChain),
    FIELD(WGPURequestDeviceCallbackInfo, mode),
    FIELD(WGPURequestDeviceCallbackInfo, callback),
    FIELD(WGPURequestDeviceCallbackInfo, userdata1),
    FIELD(WGPURequestDeviceCallbackInfo, userdata2),
    SIZE(WGPUDeviceLostCallbackInfo),
    FIELD(WGPUDeviceLostCallbackInfo, nextInChain),
    FIELD(WGPUDeviceLostCallbackInfo, mode),
    FIELD(WGPUDeviceLostCallbackInfo, callback),
    FIELD(WGPUDeviceLostCallbackInfo, userdata1),
    FIELD(WGPUDeviceLostCallbackInfo, userdata2),
    SIZE(WGPUUncapturedErrorCallbackInfo),
    FIELD(WGPUUncapturedErrorCallbackInfo, nextInChain),
    FIELD(WGPUUncapturedErrorCallbackInfo, callback),
    FIELD(WGPUUncapturedErrorCallbackInfo, userdata1),
    FIELD(WGPUUncapturedErrorCallbackInfo, userdata2),
    SIZE(WGPUBufferMapCallbackInfo),
    FIELD(WGPUBufferMapCallbackInfo, nextInChain),
    FIELD(WGPUBufferMapCallbackInfo, mode),
    FIELD(WGPUBufferMapCallbackInfo, callback),
    FIELD(WGPUBufferMapCallbackInfo, userdata1),
    FIELD(WGPUBufferMapCallbackInfo, userdata2),
    SIZE(WGPUQueueWorkDoneCallbackInfo),
    FIELD(WGPUQueueWorkDoneCallbackInfo, nextInChain),
    FIELD(WGPUQueueWorkDoneCallbackInfo, mode),
    FIELD(WGPUQueueWorkDoneCallbackInfo, callback),
    FIELD(WGPUQueueWorkDoneCallbackInfo, userdata1),
    FIELD(WGPUQueueWorkDoneCallbackInfo, userdata2),
    SIZE(WGPUPopErrorScopeCallbackInfo),
    FIELD(WGPUPopErrorScopeCallbackInfo, nextInChain),
    FIELD(WGPUPopErrorScopeCallbackInfo, mode),
    FIELD(WGPUPopErrorScopeCallbackInfo, callback),
    FIELD(WGPUPopErrorScopeCallbackInfo, userdata1),
    FIELD(WGPUPopErrorScopeCallbackInfo, userdata2),
    SIZE(WGPULimits),
    FIELD(WGPULimits, nextInChain),
    FIELD(WGPULimits, maxTextureDimension1D),
    FIELD(WGPULimits, maxTextureDimension2D),
    FIELD(WGPULimits, maxTextureDimension3D),
    FIELD(WGPULimits, maxTextureArrayLayers),
    FIELD(WGPULimits, maxBindGroups),
    FIELD(WGPULimits, maxBindGroupsPlusVertexBuffers),
    FIELD(WGPULimits, maxBindingsPerBindGroup),
    FIELD(WGPULimits, maxDynamicUniformBuffersPerPipelineLayout),
    FIELD(WGPULimits, maxDynamicStorageBuffersPerPipelineLayout),
    FIELD(WGPULimits, maxSampledTexturesPerShaderStage),
    FIELD(WGPULimits, maxSamplersPerShaderStage),
    FIELD(WGPULimits, maxStorageBuffersPerShaderStage),
    FIELD(WGPULimits, maxStorageTexturesPerShaderStage),
    FIELD(WGPULimits, maxUniformBuffersPerShaderStage),
    FIELD(WGPULimits, maxUniformBufferBindingSize),
    FIELD(WGPULimits, maxStorageBufferBindingSize),
    FIELD(WGPULimits, minUniformBufferOffsetAlignment),
    FIELD(WGPULimits, minStorageBufferOffsetAlignment),
    FIELD(WGPULimits, maxVertexBuffers),
    FIELD(WGPULimits, maxBufferSize),
    FIELD(WGPULimits, maxVertexAttributes),
    FIELD(WGPULimits, maxVertexBufferArrayStride),
    FIELD(WGPULimits, maxInterStageShaderVariables),
    FIELD(WGPULimits, maxColorAttachments),
    FIELD(WGPULimits, maxColorAttachmentBytesPerSample),
    FIELD(WGPULimits, maxComputeWorkgroupStorageSize),
    FIELD(WGPULimits, maxComputeInvocationsPerWorkgroup),
    FIELD(WGPULimits, maxComputeWorkgroupSizeX),
    FIELD(WGPULimits, maxComputeWorkgroupSizeY),
    FIELD(WGPULimits, maxComputeWorkgroupSizeZ),
    FIELD(WGPULimits, maxComputeWorkgroupsPerDimension),
    FIELD(WGPULimits, maxImmediateSize),
    SIZE(WGPUQueueDescriptor),
    FIELD(WGPUQueueDescriptor, nextInChain),
    FIELD(WGPUQueueDescriptor, label),
    SIZE(WGPUDeviceDescriptor),
    FIELD(WGPUDeviceDescriptor, nextInChain),
    FIELD(WGPUDeviceDescriptor, label),
    FIELD(WGPUDeviceDescriptor, requiredFeatureCount),
    FIELD(WGPUDeviceDescriptor, requiredFeatures),
    FIELD(WGPUDeviceDescriptor, requiredLimits),
    FIELD(WGPUDeviceDescriptor, defaultQueue),
    FIELD(WGPUDeviceDescriptor, deviceLostCallbackInfo),
    FIELD(WGPUDeviceDescriptor, uncapturedErrorCallbackInfo),
    SIZE(WGPUAdapterInfo),
    FIELD(WGPUAdapterInfo, nextInChain),
    FIELD(WGPUAdapterInfo, vendor),
    FIELD(WGPUAdapterInfo, architecture),
    FIELD(WGPUAdapterInfo, device),
    FIELD(WGPUAdapterInfo, description),
    FIELD(WGPUAdapterInfo, backendType),
    FIELD(WGPUAdapterInfo, adapterType),
    FIELD(WGPUAdapterInfo, vendorID),
    FIELD(WGPUAdapterInfo, deviceID),
    FIELD(WGPUAdapterInfo, subgroupMinSize),
    FIELD(WGPUAdapterInfo, subgroupMaxSize),
    SIZE(WGPUShaderSourceWGSL),
    FIELD(WGPUShaderSourceWGSL, chain),
    FIELD(WGPUShaderSourceWGSL, code),
    SIZE(WGPUShaderModuleDescriptor),
    FIELD(WGPUShaderModuleDescriptor, nextInChain),
    FIELD(WGPUShaderModuleDescriptor, label),
    SIZE(WGPUBufferBindingLayout),
    FIELD(WGPUBufferBindingLayout, nextInChain),
    FIELD(WGPUBufferBindingLayout, type),
    FIELD(WGPUBufferBindingLayout, hasDynamicOffset),
    FIELD(WGPUBufferBindingLayout, minBindingSize),
    SIZE(WGPUSamplerBindingLayout),
    FIELD(WGPUSamplerBindingLayout, nextInChain),
    FIELD(WGPUSamplerBindingLayout, type),
    SIZE(WGPUTextureBindingLayout),
    FIELD(WGPUTextureBindingLayout, nextInChain),
    FIELD(WGPUTextureBindingLayout, sampleType),
    FIELD(WGPUTextureBindingLayout, viewDimension),
    FIELD(WGPUTextureBindingLayout, multisampled),
    SIZE(WGPUStorageTextureBindingLayout),
    FIELD(WGPUStorageTextureBindingLayout, nextInChain),
    FIELD(WGPUStorageTextureBindingLayout, access),
    FIELD(WGPUStorageTextureBindingLayout, format),
    FIELD(WGPUStorageTextureBindingLayout, viewDimension),
    SIZE(WGPUBindGroupLayoutEntry),
    FIELD(WGPUBindGroupLayoutEntry, nextInChain),
    FIELD(WGPUBindGroupLayoutEntry, binding),
    FIELD(WGPUBindGroupLayoutEntry, visibility),
    FIELD(WGPUBindGroupLayoutEntry, bindingArraySize),
    FIELD(WGPUBindGroupLayoutEntry, buffer),
    FIELD(WGPUBindGroupLayoutEntry, sampler),
    FIELD(WGPUBindGroupLayoutEntry, texture),
    FIELD(WGPUBindGroupLayoutEntry, storageTexture),
    SIZE(WGPUBindGroupLayoutDescriptor),
    FIELD(WGPUBindGroupLayoutDescriptor, nextInChain),
    FIELD(WGPUBindGroupLayoutDescriptor, label),
    FIELD(WGPUBindGroupLayoutDescriptor, entryCount),
    FIELD(WGPUBindGroupLayoutDescriptor, entries),
    SIZE(WGPUPipelineLayoutDescriptor),
    FIELD(WGPUPipelineLayoutDescriptor, nextInChain),
    FIELD(WGPUPipelineLayoutDescriptor, label),
    FIELD(WGPUPipelineLayoutDescriptor, bindGroupLayoutCount),
    FIELD(WGPUPipelineLayoutDescriptor, bindGroupLayouts),
    FIELD(WGPUPipelineLayoutDescriptor, immediateSize),
    SIZE(WGPUVertexAttribute),
    FIELD(WGPUVertexAttribute, nextInChain),
    FIELD(WGPUVertexAttribute, format),
    FIELD(WGPUVertexAttribute, offset),
    FIELD(WGPUVertexAttribute, shaderLocation),
    SIZE(WGPUVertexBufferLayout),
    FIELD(WGPUVertexBufferLayout, nextInChain),
    FIELD(WGPUVertexBufferLayout, stepMode),
    FIELD(WGPUVertexBufferLayout, arrayStride),
    FIELD(WGPUVertexBufferLayout, attributeCount),
    FIELD(WGPUVertexBufferLayout, attributes),
    SIZE(WGPUConstantEntry),
    FIELD(WGPUConstantEntry, nextInChain),
    FIELD(WGPUConstantEntry, key),
    FIELD(WGPUConstantEntry, value),
    SIZE(WGPUVertexState),
    FIELD(WGPUVertexState, nextInChain),
    FIELD(WGPUVertexState, module),
    FIELD(WGPUVertexState, entryPoint),
    FIELD(WGPUVertexState, constantCount),
    FIELD(WGPUVertexState, constants),
    FIELD(WGPUVertexState, bufferCount),
    FIELD(WGPUVertexState, buffers),
    SIZE(WGPUPrimitiveState),
    FIELD(WGPUPrimitiveState, nextInChain),
    FIELD(WGPUPrimitiveState, topology),
    FIELD(WGPUPrimitiveState, stripIndexFormat),
    FIELD(WGPUPrimitiveState, frontFace),
    FIELD(WGPUPrimitiveState, cullMode),
    FIELD(WGPUPrimitiveState, unclippedDepth),
    SIZE(WGPUMultisampleState),
    FIELD(WGPUMultisampleState, nextInChain),
    FIELD(WGPUMultisampleState, count),
    FIELD(WGPUMultisampleState, mask),
    FIELD(WGPUMultisampleState, alphaToCoverageEnabled),
    SIZE(WGPUBlendComponent),
    FIELD(WGPUBlendComponent, operation),
    FIELD(WGPUBlendComponent, srcFactor),
    FIELD(WGPUBlendComponent, dstFactor),
    SIZE(WGPUBlendState),
    FIELD(WGPUBlendState, color),
    FIELD(WGPUBlendState, alpha),
    SIZE(WGPUColorTargetState),
    FIELD(WGPUColorTargetState, nextInChain),
    FIELD(WGPUColorTargetState, format),
    FIELD(WGPUColorTargetState, blend),
    FIELD(WGPUColorTargetState, writeMask),
    SIZE(WGPUFragmentState),
    FIELD(WGPUFragmentState, nextInChain),
    FIELD(WGPUFragmentState, module),
    FIELD(WGPUFragmentState, entryPoint),
    FIELD(WGPUFragmentState, constantCount),
    FIELD(WGPUFragmentState, constants),
    FIELD(WGPUFragmentState, targetCount),
    FIELD(WGPUFragmentState, targets),
    SIZE(WGPURenderPipelineDescriptor),
    FIELD(WGPURenderPipelineDescriptor, nextInChain),
    FIELD(WGPURenderPipelineDescriptor, label),
    FIELD(WGPURenderPipelineDescriptor, layout),
    FIELD(WGPURenderPipelineDescriptor, vertex),
    FIELD(WGPURenderPipelineDescriptor, primitive),
    FIELD(WGPURenderPipelineDescriptor, depthStencil),
    FIELD(WGPURenderPipelineDescriptor, multisample),
    FIELD(WGPURenderPipelineDescriptor, fragment),
    SIZE(WGPUBufferDescriptor),
    FIELD(WGPUBufferDescriptor, nextInChain),
    FIELD(WGPUBufferDescriptor, label),
    FIELD(WGPUBufferDescriptor, usage),
    FIELD(WGPUBufferDescriptor, size),
    FIELD(WGPUBufferDescriptor, mappedAtCreation),
    SIZE(WGPUBindGroupEntry),
    FIELD(WGPUBindGroupEntry, nextInChain),
    FIELD(WGPUBindGroupEntry, binding),
    FIELD(WGPUBindGroupEntry, buffer),
    FIELD(WGPUBindGroupEntry, offset),
    FIELD(WGPUBindGroupEntry, size),
    FIELD(WGPUBindGroupEntry, sampler),
    FIELD(WGPUBindGroupEntry, textureView),
    SIZE(WGPUBindGroupDescriptor),
    FIELD(WGPUBindGroupDescriptor, nextInChain),
    FIELD(WGPUBindGroupDescriptor, label),
    FIELD(WGPUBindGroupDescriptor, layout),
    FIELD(WGPUBindGroupDescriptor, entryCount),
    FIELD(WGPUBindGroupDescriptor, entries),
    SIZE(WGPUExtent3D),
    FIELD(WGPUExtent3D, width),
    FIELD(WGPUExtent3D, height),
    FIELD(WGPUExtent3D, depthOrArrayLayers),
    SIZE(WGPUOrigin3D),
    FIELD(WGPUOrigin3D, x),
    FIELD(WGPUOrigin3D, y),
    FIELD(WGPUOrigin3D, z),
    SIZE(WGPUTextureDescriptor),
    FIELD(WGPUTextureDescriptor, nextInChain),
    FIELD(WGPUTextureDescriptor, label),
    FIELD(WGPUTextureDescriptor, usage),
    FIELD(WGPUTextureDescriptor, dimension),
    FIELD(WGPUTextureDescriptor, size),
    FIELD(WGPUTextureDescriptor, format),
    FIELD(WGPUTextureDescriptor, mipLevelCount),
    FIELD(WGPUTextureDescriptor, sampleCount),
    FIELD(WGPUTextureDescriptor, viewFormatCount),
    FIELD(WGPUTextureDescriptor, viewFormats),
    SIZE(WGPUTextureViewDescriptor),
    FIELD(WGPUTextureViewDescriptor, nextInChain),
    FIELD(WGPUTextureViewDescriptor, label),
    FIELD(WGPUTextureViewDescriptor, format),
    FIELD(WGPUTextureViewDescriptor, dimension),
    FIELD(WGPUTextureViewDescriptor, baseMipLevel),
    FIELD(WGPUTextureViewDescriptor, mipLevelCount),
    FIELD(WGPUTextureViewDescriptor, baseArrayLayer),
    FIELD(WGPUTextureViewDescriptor, arrayLayerCount),
    FIELD(WGPUTextureViewDescriptor, aspect),
    FIELD(WGPUTextureViewDescriptor, usage),
    SIZE(WGPUCommandEncoderDescriptor),
    FIELD(WGPUCommandEncoderDescriptor, nextInChain),
    FIELD(WGPUCommandEncoderDescriptor, label),
    SIZE(WGPUColor),
    FIELD(WGPUColor, r),
    FIELD(WGPUColor, g),
    FIELD(WGPUColor, b),
    FIELD(WGPUColor, a),
    SIZE(WGPURenderPassColorAttachment),
    FIELD(WGPURenderPassColorAttachment, nextInChain),
    FIELD(WGPURenderPassColorAttachment, view),
    FIELD(WGPURenderPassColorAttachment, depthSlice),
    FIELD(WGPURenderPassColorAttachment, resolveTarget),
    FIELD(WGPURenderPassColorAttachment, loadOp),
    FIELD(WGPURenderPassColorAttachment, storeOp),
    FIELD(WGPURenderPassColorAttachment, clearValue),
    SIZE(WGPURenderPassDescriptor),
    FIELD(WGPURenderPassDescriptor, nextInChain),
    FIELD(WGPURenderPassDescriptor, label),
    FIELD(WGPURenderPassDescriptor, colorAttachmentCount),
    FIELD(WGPURenderPassDescriptor, colorAttachments),
    FIELD(WGPURenderPassDescriptor, depthStencilAttachment),
    FIELD(WGPURenderPassDescriptor, occlusionQuerySet),
    FIELD(WGPURenderPassDescriptor, timestampWrites),
    SIZE(WGPUCommandBufferDescriptor),
    FIELD(WGPUCommandBufferDescriptor, nextInChain),
    FIELD(WGPUCommandBufferDescriptor, label),
    SIZE(WGPUTexelCopyTextureInfo),
    FIELD(WGPUTexelCopyTextureInfo, texture),
    FIELD(WGPUTexelCopyTextureInfo, mipLevel),
    FIELD(WGPUTexelCopyTextureInfo, origin),
    FIELD(WGPUTexelCopyTextureInfo, aspect),
    SIZE(WGPUTexelCopyBufferLayout),
    FIELD(WGPUTexelCopyBufferLayout, offset),
    FIELD(WGPUTexelCopyBufferLayout, bytesPerRow),
    FIELD(WGPUTexelCopyBufferLayout, rowsPerImage),
    SIZE(WGPUTexelCopyBufferInfo),
    FIELD(WGPUTexelCopyBufferInfo, layout),
    FIELD(WGPUTexelCopyBufferInfo, buffer),
    SIZE(WGPUSurfaceSourceXlibWindow),
    FIELD(WGPUSurfaceSourceXlibWindow, chain),
    FIELD(WGPUSurfaceSourceXlibWindow, display),
    FIELD(WGPUSurfaceSourceXlibWindow, window),
    SIZE(WGPUSurfaceSourceMetalLayer),
    FIELD(WGPUSurfaceSourceMetalLayer, chain),
    FIELD(WGPUSurfaceSourceMetalLayer, layer),
    SIZE(WGPUSurfaceDescriptor),
    FIELD(WGPUSurfaceDescriptor, nextInChain),
    FIELD(WGPUSurfaceDescriptor, label),
    SIZE(WGPUSurfaceCapabilities),
    FIELD(WGPUSurfaceCapabilities, nextInChain),
    FIELD(WGPUSurfaceCapabilities, usages),
    FIELD(WGPUSurfaceCapabilities, formatCount),
    FIELD(WGPUSurfaceCapabilities, formats),
    FIELD(WGPUSurfaceCapabilities, presentModeCount),
    FIELD(WGPUSurfaceCapabilities, presentModes),
    FIELD(WGPUSurfaceCapabilities, alphaModeCount),
    FIELD(WGPUSurfaceCapabilities, alphaModes),
    SIZE(WGPUSurfaceConfiguration),
    FIELD(WGPUSurfaceConfiguration, nextInChain),
    FIELD(WGPUSurfaceConfiguration, device),
    FIELD(WGPUSurfaceConfiguration, format),
    FIELD(WGPUSurfaceConfiguration, usage),
    FIELD(WGPUSurfaceConfiguration, width),
    FIELD(WGPUSurfaceConfiguration, height),
    FIELD(WGPUSurfaceConfiguration, viewFormatCount),
    FIELD(WGPUSurfaceConfiguration, viewFormats),
    FIELD(WGPUSurfaceConfiguration, alphaMode),
    FIELD(WGPUSurfaceConfiguration, presentMode),
    SIZE(WGPUSurfaceTexture),
    FIELD(WGPUSurfaceTexture, nextInChain),
    FIELD(WGPUSurfaceTexture, texture),
    FIELD(WGPUSurfaceTexture, status),
};

#undef SIZE
#undef FIELD

// Declared structs the library's debug info does not describe; pixel tests cover them.
const std::set<std::string> not_in_debug_info = {"WGPUShaderSourceWGSL", "WGPUSurfaceSourceXlibWindow",
                                                 "WGPUSurfaceSourceMetalLayer"};

using Layout = std::map<std::string, std::map<std::string, size_t>>;

// Groups flat rows into struct name, then member name, then value. The maps sort by name, so two
// tables written in different orders still compare equal. With the WGPUStringView rows on a 64-bit
// target, the entry for that struct holds "" = 16, "data" = 0 and "length" = 8.
Layout layout_of(const Row* rows, size_t n) {
    Layout l;
    // Indexing creates the inner map the first time a struct's name turns up, so its rows needn't
    // stand together. If the same struct and member appear twice, the later row replaces the
    // earlier one without a word.
    for (size_t i = 0; i < n; ++i)
        l[rows[i].type][rows[i].member] = rows[i].value;
    return l;
}

// The library reads these structs through pointers at its own offsets, so a wrong declaration
// would still compile and link and then hand over the wrong fields. The loop goes over our structs
// only: those in the library's table that the project doesn't declare are left alone. Expectations
// rather than assertions are used inside it, so one run reports every struct that differs.
TEST(WebGpuAbi, DeclaredStructsMatchTheLibrary) {
    const Layout lib = layout_of(library, std::size(library));
    const Layout ours = layout_of(declared, std::size(declared));
    for (const auto& [type, members] : ours) {
        auto found = lib.find(type);
        // Being absent from the library's table is accepted only for the names in
        // not_in_debug_info. A misspelled or invented struct name therefore fails here instead of
        // being skipped.
        if (found == lib.end()) {
            EXPECT_TRUE(not_in_debug_info.count(type)) << type << " is not in the library";
            // There is no library layout to compare with, and found must not be dereferenced when
            // it is the end iterator.
            continue;
        }
        // Same members at the same offsets, and the same size: nothing missing, nothing extra.
        EXPECT_EQ(members, found->second) << type;
    }
}

// Counts distinct struct names, not rows: layout_of folds a struct's size and all its members into
// one entry, so a struct with thirty members adds one to the total, just as a struct with two
// does.
TEST(WebGpuAbi, TableCoversTheStructsTheLibraryDescribes) {
    // The table is generated; a short one would let the check above pass vacuously.
    EXPECT_GE(layout_of(library, std::size(library)).size(), 70u);
}

// Asks for two backends that must be turned down and then for an adapter with default options,
// which must be found. The machine running this therefore needs an adapter that request_adapter
// accepts.
TEST(Adapter, OnlyARealBackendCounts) {
    gpu::Instance instance = gpu::make_instance();
    // A fatal check, because the requests below all use this instance.
    ASSERT_TRUE(instance);
    // Dawn's Null backend answers the request but draws nothing; Metal does not exist here.
    for (WGPUBackendType backend : {WGPUBackendType_Null, WGPUBackendType_Metal}) {
        // A fresh set of options for each backend, with only backendType set afterwards. The other
        // fields have to get their values from initialisers in the declaration, since a plain
        // local struct is not zeroed by itself.
        WGPURequestAdapterOptions options;
        options.backendType = backend;
        // The result is tested as a truth value, so a refused request has to come back as an empty
        // adapter. The backend's number is added to the message because both rounds of the loop
        // fail on the same line.
        EXPECT_FALSE(gpu::request_adapter(instance.get(), options)) << "backend " << backend;
    }
    // The counterpart to the loop: if request_adapter failed for everything, the two refusals
    // above would pass and prove nothing.
    EXPECT_TRUE(gpu::request_adapter(instance.get(), WGPURequestAdapterOptions{}));
}

using WebGpuErrors = GpuTest;

// Makes the same invalid buffer twice. The first time an error scope is open, and the error must
// come back from popping it; the second time no scope is open, and the error must reach the
// program's own handling, seen as one more in gpu_error_count() and a line on stderr. The order
// matters: the scope has to be popped before the second half, or it would swallow that error too.
TEST_F(WebGpuErrors, ValidationErrorsAreCountedAndScopesCatchThem) {
    GpuEnv& env = gpu_env();
    WGPUDevice device = env.gpu.device.get();

    // A mappable uniform buffer is invalid: read usage only goes with copy-destination.
    WGPUBufferDescriptor bad;
    // The label is more than decoration: the second half looks for this text in the printed
    // message to know that the message is about this buffer.
    bad.label = gpu::view("invalid on purpose");
    bad.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_Uniform;
    bad.size = 16;

    // Has to come before the buffer is created, as a scope only catches errors raised while it is
    // open. The filter limits it to validation errors; other kinds would pass it by.
    wgpuDevicePushErrorScope(device, WGPUErrorFilter_Validation);
    // WebGPU doesn't report a validation error through the return value of the create call, so the
    // returned handle is not checked here; the error is picked up from the scope.
    gpu::Buffer scoped(wgpuDeviceCreateBuffer(device, &bad));
    // Starts as "no error", so the check further down fails both when the callback reports nothing
    // wrong and when it never writes.
    WGPUErrorType caught = WGPUErrorType_NoError;
    WGPUPopErrorScopeCallbackInfo callback;
    // In this mode the callback runs only from within a wait on the future, not at some later
    // moment of the library's choosing. That fits a callback that writes to a local variable of
    // this test.
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    // The library takes a plain C function pointer, so the lambda can't capture anything and gets
    // its target through userdata1 instead. The pop status and the message are left unused; only
    // the error's type is kept.
    callback.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView, void* out, void*) {
        *static_cast<WGPUErrorType*>(out) = type;
    };
    // Handed over by address, so caught has to outlive the callback.
    callback.userdata1 = &caught;
    // Popping is asynchronous: it returns a future, and caught holds the answer only once the wait
    // has succeeded. Hence the fatal check before it is read.
    ASSERT_TRUE(gpu::wait(env.gpu.instance.get(), wgpuDevicePopErrorScope(device, callback)));
    EXPECT_EQ(caught, WGPUErrorType_Validation);

    // Read after the scoped half and just before the second creation. Only the difference counts,
    // so errors counted earlier in the same run don't disturb the result.
    const uint64_t before = gpu::gpu_error_count();
    // Capturing starts right before the one call that should print and ends right after it, so
    // other output stays out of the text. No assertion stands in between that could leave the test
    // with stderr still redirected.
    testing::internal::CaptureStderr();
    // The same descriptor as before, now with no scope of this test open. Nothing waits between
    // this call and reading the output, so the test also requires the error to be reported before
    // the call returns.
    gpu::Buffer uncaught(wgpuDeviceCreateBuffer(device, &bad));
    std::string printed = testing::internal::GetCapturedStderr();
    // Exactly one more: an error that is lost leaves the count at before, and one reported twice
    // makes it before + 2. Both fail.
    EXPECT_EQ(gpu::gpu_error_count(), before + 1);
    // rfind with position 0 can only match at the very start, which makes this a "starts with"
    // test. Text printed ahead of the prefix gives npos and fails.
    EXPECT_EQ(printed.rfind("norvy-saver: ", 0), 0u) << printed;
    // Finding the label shows that the library's own message is passed on, not just a note that
    // something went wrong.
    EXPECT_NE(printed.find("invalid on purpose"), std::string::npos) << printed;
    // Comes last, when the deliberate error has already been counted; before still holds the count
    // without it.
    ignore_errors_since(before);
}

// Looks at the limits from two sides: what max_texture_size gives for the device in use, and what
// downlevel_limits works out when called directly with the adapter's limits.
TEST_F(WebGpuErrors, DeviceKeepsTheAdaptersTextureSizes) {
    GpuEnv& env = gpu_env();
    WGPULimits adapter;
    // Fatal, because every expectation below compares against the numbers this call fills in.
    ASSERT_EQ(wgpuAdapterGetLimits(env.gpu.adapter.get(), &adapter), WGPUStatus_Success);
    EXPECT_EQ(max_texture_size(env.gpu), adapter.maxTextureDimension2D);
    // A separate calculation that leaves the shared device untouched, so the 1D and 3D sizes and
    // the uniform limit are checked on the limits to be requested, not on the device.
    WGPULimits asked = gpu::downlevel_limits(adapter);
    EXPECT_EQ(asked.maxTextureDimension1D, adapter.maxTextureDimension1D);
    EXPECT_EQ(asked.maxTextureDimension3D, adapter.maxTextureDimension3D);
    // 16u << 10 is 16384 bytes. Unlike the texture sizes, this is expected to be the same whatever
    // the adapter offers.
    EXPECT_EQ(asked.maxUniformBufferBindingSize, 16u << 10);
}

}  // namespace
