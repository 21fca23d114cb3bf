// Keeps the rendering library non-empty while its modules are being written.
