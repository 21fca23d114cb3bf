// Files for the picture tests: a fresh folder per test, a file's bytes, and a PNG file's pixels.
// Paths are UTF-8 text, as the program's own are.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "headless.h"

// A fresh, empty directory for one test, removed with whatever is in it.
class Folder {
  public:
    Folder() {
        namespace fs = std::filesystem;
        static unsigned made = 0;
        for (int attempt = 0; attempt < 1000 && path_.empty(); ++attempt) {
            const std::string name = "norvy-png-" + std::to_string(std::random_device{}() % 1000000) + "-" +
                                     std::to_string(made++);
            std::error_code error;
            if (fs::create_directory(fs::u8path(testing::TempDir() + name), error)) path_ = testing::TempDir() + name;
        }
    }
    ~Folder() {
        std::error_code error;
        std::filesystem::remove_all(std::filesystem::u8path(path_), error);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(path_), error))
            out.push_back(entry.path().filename().u8string());
        return out;
    }

  private:
    std::string path_;
};

inline std::vector<uint8_t> bytes_of(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file's pixels as 8-bit RGBA; empty when it is not a PNG file.
inline Picture decode(const std::string& path) {
    const std::vector<uint8_t> bytes = bytes_of(path);
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    Picture p;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return p;
    image.format = PNG_FORMAT_RGBA;
    p.width = image.width;
    p.height = image.height;
    p.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) p.rgba.clear();
    return p;
}
