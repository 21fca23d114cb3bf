// Putting a picture's finished bytes at a path, with each system's own file calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Writes `bytes` to `path` as a plain file create would (a link's target written, a read-only file
// refused), but an existing file is only ever replaced by a complete one: the bytes go to a
// temporary beside it (removed if the run is interrupted), which then takes its place. Where that
// can't work (a pipe or device, a folder we may not write, a file with other hard links) the bytes
// are written over the file in place. Nothing, or the system's message.
std::optional<std::string> write_picture_file(const std::string& path, const std::vector<uint8_t>& bytes);

// The system's text when the folder a picture at `path` would go in doesn't exist, so that a run
// can stop before drawing anything.
std::optional<std::string> missing_folder(const std::string& path);
