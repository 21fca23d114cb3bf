// macOS: the GPU surface of a program window is a Metal layer in the window's content view.
#pragma once

// Gives the content view of a Cocoa window (an NSWindow, as GLFW makes it) a CAMetalLayer of its
// own, at the window's backing scale, and returns the layer for a WGPUSurfaceSourceMetalLayer; null
// when the window has no content view or there is no CAMetalLayer class. Call on the main thread.
void* metal_layer_for(void* ns_window);
