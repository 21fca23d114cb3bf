// The text stubs that the macOS build made on Linux links against (cmake/macos-cross/stubs), held
// against this Mac's own libraries: each stub's install name loads, and each name it lists is
// there. Run on the oldest macOS supported, it tells whether that macOS has everything the bundle
// takes from the system. (Plain C library calls: this program is linked against the same stubs.)
//
// usage: link_stubs_check STUBS_FOLDER
#include <dlfcn.h>
#include <glob.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A whole file, NUL-terminated.
std::vector<char> read_file(const char* path) {
    std::vector<char> text;
    if (FILE* f = std::fopen(path, "rb")) {
        char chunk[4096];
        size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.insert(text.end(), chunk, chunk + n);
        std::fclose(f);
    }
    text.push_back('\0');
    return text;
}

// The stubs are this project's own, written in one plain form: `install-name: '...'` on one
// line, the names in bracketed lists after `symbols:` (and `weak-symbols:`), no comment after
// them. Cuts `text` into its pieces.
struct Stub {
    char* install_name = nullptr;
    std::vector<const char*> names;
};

Stub parse(char* text) {
    Stub stub;
    if (char* at = std::strstr(text, "install-name: '")) {
        stub.install_name = at + std::strlen("install-name: '");
        if (char* end = std::strchr(stub.install_name, '\'')) *end = '\0';
        text = std::strchr(stub.install_name, '\0') + 1;
    }
    // `symbols:` and `weak-symbols:` lists.
    for (char* list = std::strstr(text, "symbols:"); list; list = std::strstr(list, "symbols:")) {
        char* open = std::strchr(list, '[');
        char* close = open ? std::strchr(open, ']') : nullptr;
        if (!close) break;
        *close = '\0';
        for (char* name = std::strtok(open + 1, ", \r\n"); name; name = std::strtok(nullptr, ", \r\n"))
            stub.names.push_back(name);
        list = close + 1;
    }
    return stub;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: link_stubs_check STUBS_FOLDER\n");
        return 2;
    }
    int stubs = 0, failures = 0;
    for (const char* pattern : {"/*.tbd", "/*.framework/*.tbd"}) {
        char where[4096];
        std::snprintf(where, sizeof where, "%s%s", argv[1], pattern);
        glob_t found{};
        if (glob(where, 0, nullptr, &found) != 0) found.gl_pathc = 0;
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            ++stubs;
            std::vector<char> text = read_file(found.gl_pathv[i]);
            const Stub stub = parse(text.data());
            void* library = stub.install_name ? dlopen(stub.install_name, RTLD_LAZY | RTLD_LOCAL) : nullptr;
            if (!library) {
                std::printf("link_stubs_check: %s: %s does not load\n", found.gl_pathv[i],
                            stub.install_name ? stub.install_name : "(no install name)");
                ++failures;
                continue;
            }
            int missing = 0;
            for (const char* name : stub.names) {
                // The stubs name symbols as the linker sees them, with a leading underscore.
                if (!dlsym(library, name + (name[0] == '_' ? 1 : 0))) {
                    std::printf("link_stubs_check: %s has no %s\n", stub.install_name, name);
                    ++missing;
                }
            }
            std::printf("link_stubs_check: %s: %zu names, %d missing\n", stub.install_name, stub.names.size(), missing);
            failures += missing;
        }
        globfree(&found);
    }
    if (stubs == 0) {
        std::printf("link_stubs_check: no stubs in %s\n", argv[1]);
        return 1;
    }
    return failures ? 1 : 0;
}
