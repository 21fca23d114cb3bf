/*
 * Turns a list of sprite records into one recorded GPU command buffer. The constructor creates
 * what lasts: the pipeline, a small uniform with the target size, its bind group and an instance
 * buffer. Each draw() call then enlarges the instance buffer if needed, queues uploads of the size
 * and the records, and records one pass that clears the target and draws them all. The pipeline
 * and pass helpers take their inputs as arguments and keep no state, so other drawing code can
 * share the same blending and clear colour.
 */
#include "render.h"

namespace {

// Capacity counts records, not bytes. CopyDst is required because draw() fills the buffer through
// the queue.
gpu::Buffer make_sprite_buffer(WGPUDevice device, uint64_t capacity) {
    WGPUBufferDescriptor descriptor;
    descriptor.label = gpu::view("sprites");
    descriptor.usage = WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst;
    descriptor.size = capacity * sizeof(Instance);
    return gpu::Buffer(wgpuDeviceCreateBuffer(device, &descriptor));
}

gpu::RenderPipeline make_pipeline(WGPUDevice device, WGPUTextureFormat format, WGPUBindGroupLayout layout,
                                  const char* wgsl, Quads quads) {
    WGPUVertexAttribute attributes[5];
    const WGPUVertexFormat formats[5] = {WGPUVertexFormat_Float32x2, WGPUVertexFormat_Float32x2,
                                         WGPUVertexFormat_Float32x4, WGPUVertexFormat_Float32x4,
                                         WGPUVertexFormat_Float32x4};
    // Shader locations 0 to 4 follow this order. Formats, offsets and the shader's inputs must
    // change together with Instance: a mismatch in offsets alone is still valid to the API and
    // would just draw wrong data.
    const uint64_t offsets[5] = {offsetof(Instance, center), offsetof(Instance, half), offsetof(Instance, color),
                                 offsetof(Instance, params), offsetof(Instance, kind)};
    for (uint32_t i = 0; i < 5; ++i) {
        attributes[i].format = formats[i];
        attributes[i].offset = offsets[i];
        attributes[i].shaderLocation = i;
    }
    WGPUVertexBufferLayout buffer;
    // The attributes advance once per instance, so all six vertices of a quad read the same record
    // and the vertex stage has to work out the corners itself.
    buffer.stepMode = WGPUVertexStepMode_Instance;
    buffer.arrayStride = sizeof(Instance);
    buffer.attributeCount = 5;
    buffer.attributes = attributes;
    // Tight quads set no constant at all, so that any text with the entry points will do.
    std::vector<WGPUConstantEntry> constants;
    // Pipeline creation fails when a constant names an override the shader doesn't declare, so the
    // key is added only on request.
    if (quads == Quads::whole) {
        WGPUConstantEntry whole;
        whole.key = gpu::view("whole_quads");
        whole.value = 1.0;
        constants.push_back(whole);
    }
    return blended_pipeline(device, "dots", wgsl, format, layout, &buffer, constants);
}

}  // namespace

// Doubles from 1: 0 and 1 give 1, 8192 stays 8192 and 8193 gives 16384. The count must not exceed
// 2^63, the largest power of two the type holds.
uint64_t grown_capacity(uint64_t count) {
    uint64_t capacity = 1;
    while (capacity < count)
        capacity <<= 1;
    return capacity;
}

WGPUColor clear_color() {
    return WGPUColor{static_cast<double>(0.02f), static_cast<double>(0.02f), static_cast<double>(0.027f),
                     static_cast<double>(1.0f)};
}

gpu::RenderPipeline blended_pipeline(WGPUDevice device, const char* label, const char* wgsl, WGPUTextureFormat format,
                                     WGPUBindGroupLayout layout, const WGPUVertexBufferLayout* buffer,
                                     const std::vector<WGPUConstantEntry>& vertex_constants) {
    // The descriptors below point at one another and at these locals, so they must all stay alive
    // until the create call that reads them.
    WGPUShaderSourceWGSL source;
    source.code = gpu::view(wgsl);
    WGPUShaderModuleDescriptor module_descriptor;
    module_descriptor.nextInChain = &source.chain;
    module_descriptor.label = gpu::view(label);
    gpu::ShaderModule module(wgpuDeviceCreateShaderModule(device, &module_descriptor));

    WGPUPipelineLayoutDescriptor layout_descriptor;
    layout_descriptor.label = gpu::view(label);
    // A null layout gives a pipeline without bind groups; the count and the pointer have to agree.
    layout_descriptor.bindGroupLayoutCount = layout ? 1 : 0;
    layout_descriptor.bindGroupLayouts = layout ? &layout : nullptr;
    gpu::PipelineLayout pipeline_layout(wgpuDeviceCreatePipelineLayout(device, &layout_descriptor));

    // Premultiplied "over" for colour and alpha alike.
    WGPUBlendState blend;
    // Result = source + destination * (1 - source alpha). The fragment stage must therefore return
    // colour already multiplied by alpha: 0.4 at alpha 0.5 over 0.6 gives 0.4 + 0.3 = 0.7.
    blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
    blend.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
    WGPUColorTargetState target;
    target.format = format;
    target.blend = &blend;
    target.writeMask = WGPUColorWriteMask_All;

    WGPUFragmentState fragment;
    fragment.module = module.get();
    fragment.entryPoint = gpu::view("fs");
    fragment.targetCount = 1;
    fragment.targets = &target;

    WGPURenderPipelineDescriptor descriptor;
    descriptor.label = gpu::view(label);
    descriptor.layout = pipeline_layout.get();
    descriptor.vertex.module = module.get();
    descriptor.vertex.entryPoint = gpu::view("vs");
    descriptor.vertex.constantCount = vertex_constants.size();
    descriptor.vertex.constants = vertex_constants.empty() ? nullptr : vertex_constants.data();
    descriptor.vertex.bufferCount = buffer ? 1 : 0;
    descriptor.vertex.buffers = buffer;
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.primitive.stripIndexFormat = WGPUIndexFormat_Undefined;
    descriptor.primitive.frontFace = WGPUFrontFace_CCW;
    descriptor.primitive.cullMode = WGPUCullMode_None;
    // One sample per pixel, so the target view must not be multisampled.
    descriptor.multisample.count = 1;
    descriptor.multisample.mask = 0xFFFFFFFF;
    descriptor.multisample.alphaToCoverageEnabled = WGPU_FALSE;
    descriptor.fragment = &fragment;
    return gpu::RenderPipeline(wgpuDeviceCreateRenderPipeline(device, &descriptor));
}

gpu::RenderPassEncoder begin_cleared_pass(WGPUCommandEncoder encoder, WGPUTextureView target, const char* label) {
    WGPURenderPassColorAttachment attachment;
    attachment.view = target;
    attachment.resolveTarget = nullptr;
    // The clear happens even if nothing is drawn in the pass, and whatever the target held before
    // is lost. The caller has to end the pass before finishing the encoder.
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    attachment.clearValue = clear_color();
    WGPURenderPassDescriptor pass_descriptor;
    pass_descriptor.label = gpu::view(label);
    pass_descriptor.colorAttachmentCount = 1;
    pass_descriptor.colorAttachments = &attachment;
    return gpu::RenderPassEncoder(wgpuCommandEncoderBeginRenderPass(encoder, &pass_descriptor));
}

Renderer::Renderer(WGPUDevice device, WGPUTextureFormat format, const char* wgsl, Quads quads) {
    // This one layout serves both the pipeline and the bind group, which keeps the two compatible
    // when draw() sets them together.
    WGPUBindGroupLayoutEntry entry;
    entry.binding = 0;
    entry.visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
    entry.buffer.type = WGPUBufferBindingType_Uniform;
    entry.buffer.hasDynamicOffset = WGPU_FALSE;
    // Zero leaves the check of the binding's size to draw time instead of pipeline creation.
    entry.buffer.minBindingSize = 0;
    WGPUBindGroupLayoutDescriptor layout_descriptor;
    layout_descriptor.label = gpu::view("globals");
    layout_descriptor.entryCount = 1;
    layout_descriptor.entries = &entry;
    gpu::BindGroupLayout layout(wgpuDeviceCreateBindGroupLayout(device, &layout_descriptor));

    pipeline_ = make_pipeline(device, format, layout.get(), wgsl, quads);

    // A fresh buffer's contents are zero, which is what the uniform starts as.
    WGPUBufferDescriptor globals_descriptor;
    globals_descriptor.label = gpu::view("globals");
    globals_descriptor.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
    globals_descriptor.size = sizeof(Globals);
    globals_ = gpu::Buffer(wgpuDeviceCreateBuffer(device, &globals_descriptor));

    WGPUBindGroupEntry binding;
    binding.binding = 0;
    // The bind group refers to this very buffer, so it is made once and globals_ is never
    // replaced. The sprite buffer is bound separately in each pass and can be swapped freely.
    binding.buffer = globals_.get();
    binding.offset = 0;
    binding.size = WGPU_WHOLE_SIZE;
    WGPUBindGroupDescriptor group_descriptor;
    group_descriptor.label = gpu::view("globals");
    group_descriptor.layout = layout.get();
    group_descriptor.entryCount = 1;
    group_descriptor.entries = &binding;
    bind_group_ = gpu::BindGroup(wgpuDeviceCreateBindGroup(device, &group_descriptor));

    sprites_ = make_sprite_buffer(device, capacity_);
}

// Each result must be submitted before the next call. The writes below go to the queue at once,
// while the commands read the buffers only when they run, so two recorded frames submitted
// together would both show the second one's data.
gpu::CommandBuffer Renderer::draw(WGPUDevice device, WGPUQueue queue, WGPUTextureView target, uint32_t width,
                                  uint32_t height, const std::vector<Instance>& instances) {
    const uint64_t count = instances.size();
    // The old records aren't copied over, since the whole list is uploaded below. The swap has to
    // come before the write and before the buffer is bound.
    if (count > capacity_) {
        capacity_ = grown_capacity(count);
        sprites_ = make_sprite_buffer(device, capacity_);
    }

    const Globals globals{{static_cast<float>(width), static_cast<float>(height)}, {0.0f, 0.0f}};
    wgpuQueueWriteBuffer(queue, globals_.get(), 0, &globals, sizeof globals);
    // An empty list skips the upload and draws zero instances, which leaves just the cleared
    // target.
    if (count > 0) wgpuQueueWriteBuffer(queue, sprites_.get(), 0, instances.data(), count * sizeof(Instance));

    WGPUCommandEncoderDescriptor encoder_descriptor;
    encoder_descriptor.label = gpu::view("frame");
    gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device, &encoder_descriptor));

    gpu::RenderPassEncoder pass = begin_cleared_pass(encoder.get(), target, "wall");

    wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline_.get());
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, bind_group_.get(), 0, nullptr);
    wgpuRenderPassEncoderSetVertexBuffer(pass.get(), 0, sprites_.get(), 0, WGPU_WHOLE_SIZE);
    // Six vertices make the two triangles of a quad. Instances blend in list order, so later
    // sprites lie over earlier ones.
    wgpuRenderPassEncoderDraw(pass.get(), 6, static_cast<uint32_t>(count), 0, 0);
    wgpuRenderPassEncoderEnd(pass.get());

    WGPUCommandBufferDescriptor finish;
    finish.label = gpu::view("frame");
    return gpu::CommandBuffer(wgpuCommandEncoderFinish(encoder.get(), &finish));
}
