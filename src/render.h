// The sprite pipeline: draws a frame's sprite list into any target view of one colour format,
// with one instanced draw and premultiplied "over" blending. It knows no window.
#pragma once

#include <cstdint>
#include <vector>

#include "shader.h"
#include "sprite.h"
#include "webgpu.h"

// Which part of each sprite's quad the vertex stage emits: the tight part where its look can show,
// as the program draws, or the whole quad (the sprite shader's `whole_quads` constant), which tests
// and the layer benchmark hold the tight quads against.
enum class Quads { tight, whole };

class Renderer {
  public:
    static constexpr uint64_t initial_capacity = 8192;

    // Builds the pipeline and buffers for colour targets of `format`, from the sprite shader or
    // another WGSL text with the same entry points and inputs. Quads::whole sets the shader's
    // `whole_quads` override, which the text must then declare. Creation errors surface through the
    // device's error reporting.
    Renderer(WGPUDevice device, WGPUTextureFormat format, const char* wgsl = shader_text, Quads quads = Quads::tight);

    // Records clearing `target` and drawing `instances` in list order; the caller submits the result.
    // `width` and `height` are the target's size in pixels.
    gpu::CommandBuffer draw(WGPUDevice device, WGPUQueue queue, WGPUTextureView target, uint32_t width, uint32_t height,
                            const std::vector<Instance>& instances);

    // How many instance records the instance buffer holds; it only grows.
    uint64_t capacity() const { return capacity_; }

  private:
    gpu::RenderPipeline pipeline_;
    gpu::Buffer globals_;
    gpu::BindGroup bind_group_;
    gpu::Buffer sprites_;
    uint64_t capacity_ = initial_capacity;
};

// The smallest power of two not below `count` (and at least 1).
uint64_t grown_capacity(uint64_t count);

// The clear colour, single-precision values widened as the API takes them.
WGPUColor clear_color();

// A pipeline of the sprites' shape from `wgsl`'s entry points "vs" and "fs": triangle lists, no
// culling, one colour target of `format` blended premultiplied "over". `layout` (one bind group) and
// `buffer` (one vertex buffer) may be null; `vertex_constants` set the vertex stage's overrides.
// Errors surface through the device's error reporting.
gpu::RenderPipeline blended_pipeline(WGPUDevice device, const char* label, const char* wgsl, WGPUTextureFormat format,
                                     WGPUBindGroupLayout layout, const WGPUVertexBufferLayout* buffer,
                                     const std::vector<WGPUConstantEntry>& vertex_constants = {});

// A render pass that starts by clearing `target` to the clear colour.
gpu::RenderPassEncoder begin_cleared_pass(WGPUCommandEncoder encoder, WGPUTextureView target, const char* label);
