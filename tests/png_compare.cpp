// Compares two PNG pictures of the same size pixel by pixel, for pictures made by two builds of the
// program (the Windows one under Wine against this one):
//   png_compare A.png B.png   prints "PIXELS DIFFERING MAX_DIFFERENCE" (the largest difference of
//                             one channel, 0 to 255); status 1 when they can't be compared
//   png_compare look A.png     prints "WIDTH HEIGHT COLOURS BRIGHT RED GREEN BLUE": distinct
//                             colours, the share of bright pixels (as x_probe look counts them on
//                             X), and the mean of each channel (0 to 255)
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace {

struct Pixels {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgba;
};

bool read(const char* path, Pixels* out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) return false;
    image.format = PNG_FORMAT_RGBA;
    out->width = image.width;
    out->height = image.height;
    out->rgba.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out->rgba.data(), 0, nullptr) != 0;
}

int look(const char* path) {
    Pixels a;
    if (!read(path, &a)) {
        std::fputs("png_compare: the picture can't be read\n", stderr);
        return 1;
    }
    std::unordered_set<uint32_t> colours;
    size_t bright = 0;
    double sums[3] = {0, 0, 0};
    for (size_t p = 0; p < a.rgba.size(); p += 4) {
        const unsigned r = a.rgba[p], g = a.rgba[p + 1], b = a.rgba[p + 2];
        colours.insert(r << 16 | g << 8 | b);
        if (r + g + b > 60) ++bright;
        sums[0] += r;
        sums[1] += g;
        sums[2] += b;
    }
    const double total = static_cast<double>(a.width) * a.height;
    const double n = total > 0 ? total : 1;
    std::printf("%u %u %zu %.4f %.1f %.1f %.1f\n", a.width, a.height, colours.size(),
                total > 0 ? static_cast<double>(bright) / total : 0.0, sums[0] / n, sums[1] / n, sums[2] / n);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "look") == 0) return look(argv[2]);
    if (argc != 3) {
        std::fputs("usage: png_compare A.png B.png | png_compare look A.png\n", stderr);
        return 2;
    }
    Pixels a, b;
    if (!read(argv[1], &a) || !read(argv[2], &b)) {
        std::fputs("png_compare: a picture can't be read\n", stderr);
        return 1;
    }
    if (a.width != b.width || a.height != b.height) {
        std::fprintf(stderr, "png_compare: %ux%u and %ux%u\n", a.width, a.height, b.width, b.height);
        return 1;
    }
    size_t differing = 0;
    int largest = 0;
    for (size_t p = 0; p < a.rgba.size(); p += 4) {
        int here = 0;
        for (size_t c = 0; c < 4; ++c)
            here = std::max(here, std::abs(int{a.rgba[p + c]} - int{b.rgba[p + c]}));
        if (here > 0) ++differing;
        largest = std::max(largest, here);
    }
    std::printf("%zu %d\n", differing, largest);
    return 0;
}
