// Reads a Mach-O file, thin or universal, as macOS's loader would meet it, and holds each slice
// against what it is meant to be: its kind, its oldest macOS, its rpaths and libraries, where each
// imported name comes from, what it exports, its initializers, whether its code holds fused
// multiply-adds, and whether its code signature's page hashes match its pages. LLVM's Object and
// TextAPI libraries read the file and the text stubs; only the code signature, which they don't
// read, is read here. Each check prints one line per slice; the status is 1 when one failed.
//
// usage: macho_check FILE [--archs A,B] [--kind bundle|dylib] [--minos X.Y] [--install-name N]
//            [--rpaths P,...] [--dylibs N,...] [--library N=FILE]... [--only N=PREFIX]...
//            [--exports S,...] [--initializers K] [--no-fma] [--signed A,...]
// A list is comma-separated; `none` is the empty list.
#include <llvm/ADT/StringExtras.h>
#include <llvm/BinaryFormat/MachO.h>
#include <llvm/Demangle/Demangle.h>
#include <llvm/MC/MCAsmInfo.h>
#include <llvm/MC/MCContext.h>
#include <llvm/MC/MCDisassembler/MCDisassembler.h>
#include <llvm/MC/MCInst.h>
#include <llvm/MC/MCInstrInfo.h>
#include <llvm/MC/MCRegisterInfo.h>
#include <llvm/MC/MCSubtargetInfo.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Object/MachO.h>
#include <llvm/Object/MachOUniversal.h>
#include <llvm/Support/Endian.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/SHA1.h>
#include <llvm/Support/SHA256.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/TextAPI/InterfaceFile.h>
#include <llvm/TextAPI/TextAPIReader.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using llvm::StringRef;
using llvm::object::MachOObjectFile;
namespace macho = llvm::MachO;

using Names = std::set<std::string>;

// ---- What the file is meant to be ----

struct Expect {
    // An unset optional means the check wasn't asked for, and check_slice skips it. A set but
    // empty one, given as `none`, is a real demand that the list be empty.
    std::optional<Names> archs;
    std::optional<std::string> kind;
    std::optional<std::string> minos;
    std::optional<std::string> install_name;
    // A vector, not a set like the neighbouring lists, because the loader tries rpaths in order
    // and check_rpaths compares that order.
    std::optional<std::vector<std::string>> rpaths;
    std::optional<Names> dylibs;
    std::map<std::string, std::string> libraries;  // install name -> file with its exports
    std::map<std::string, std::string> only;       // install name -> prefix of every name bound to it
    std::optional<Names> exports;
    std::optional<unsigned> initializers;
    bool no_fma = false;
    // The architectures that must carry a signature. Giving the list at all also has any signature
    // found on the other slices verified.
    std::optional<Names> signed_archs;
};

// Both an empty argument and `none` give no items. Otherwise empty pieces are kept, so "a,,b"
// yields three items, the middle one empty.
std::vector<std::string> split(StringRef list) {
    std::vector<std::string> items;
    if (list.empty() || list == "none") return items;
    llvm::SmallVector<StringRef, 8> parts;
    list.split(parts, ',');
    for (StringRef p : parts) items.push_back(p.str());
    return items;
}

Names set_of(StringRef list) {
    const auto items = split(list);
    return Names(items.begin(), items.end());
}

// A set iterates in sorted order, so the same names read the same in each message. An empty set
// prints as `none`, the word the command line takes for it.
std::string joined(const Names& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out.empty() ? "none" : out;
}

// ---- Reporting ----

int failures = 0;
// Both counters cover the whole run, over all slices. main derives its summary and exit status
// from them.
int checks = 0;

// The check functions share one convention: they return an empty string on success and a
// description of the problem otherwise. That string alone decides here between ok and FAILED.
void report(StringRef arch, StringRef check, const std::string& problem) {
    ++checks;
    if (problem.empty()) {
        llvm::outs() << "macho_check: " << arch << " " << check << ": ok\n";
    } else {
        ++failures;
        llvm::outs() << "macho_check: " << arch << " " << check << ": FAILED: " << problem << "\n";
    }
}

// For input that can't be judged, such as bad arguments or unreadable files. It exits with 2, so a
// caller can tell this from status 1, a check that failed. Being noreturn, it lets callers use a
// value right after testing for its error.
[[noreturn]] void fatal(const std::string& message) {
    llvm::errs() << "macho_check: " << message << "\n";
    std::exit(2);
}

// Takes the error over and consumes it. An llvm::Error destroyed without being handled aborts the
// program when LLVM is built with its error checks on.
std::string text(llvm::Error error) { return llvm::toString(std::move(error)); }

// ---- Export lists of libraries: a real Mach-O's export trie, or a text stub ----

struct Library {
    std::unique_ptr<llvm::MemoryBuffer> buffer;
    std::unique_ptr<llvm::object::Binary> binary;
    std::unique_ptr<macho::InterfaceFile> stub;
};

// The result must outlive whatever is parsed from it: the callers hand out only a MemoryBufferRef,
// which doesn't own the bytes. The bytes are taken as binary, with no terminating null asked for,
// so nothing may read them as a C string to the end.
std::unique_ptr<llvm::MemoryBuffer> read_file(const std::string& path) {
    auto buffer = llvm::MemoryBuffer::getFile(path, /*IsText=*/false, /*RequiresNullTerminator=*/false);
    if (!buffer) fatal("cannot read " + path + ": " + buffer.getError().message());
    return std::move(*buffer);
}

// Adds the stub's symbols for one target to names, leaving what is already there, so that
// exports_of can merge several documents into one set.
void add_stub_names(const macho::InterfaceFile& stub, macho::Target target, Names& names) {
    for (const macho::Symbol* symbol : stub.symbols()) {
        // A stub lists symbols for several architecture and platform pairs at once. Without this
        // filter, a name exported only to x86_64 would also satisfy an arm64 slice.
        if (!llvm::is_contained(symbol->targets(), target)) continue;
        const std::string name = symbol->getName().str();
        switch (symbol->getKind()) {
            case macho::SymbolKind::GlobalSymbol:
                names.insert(name);
                break;
            // Stubs hold Objective-C classes by bare name, while a Mach-O file imports them by
            // linker symbol. NSObject becomes _OBJC_CLASS_$_NSObject and
            // _OBJC_METACLASS_$_NSObject, the spellings check_imports looks up.
            case macho::SymbolKind::ObjectiveCClass:
                names.insert("_OBJC_CLASS_$_" + name);
                names.insert("_OBJC_METACLASS_$_" + name);
                break;
            case macho::SymbolKind::ObjectiveCClassEHType:
                names.insert("_OBJC_EHTYPE_$_" + name);
                break;
            case macho::SymbolKind::ObjectiveCInstanceVariable:
                names.insert("_OBJC_IVAR_$_" + name);
                break;
        }
    }
}

// The names a library exports to a slice of this architecture.
Names exports_of(const std::string& path, StringRef arch) {
    Names names;
    auto buffer = read_file(path);
    // The file's name alone decides how it is read: .tbd as a text stub, the rest as a binary. The
    // size test keeps a path that is nothing but ".tbd" out of the stub branch.
    if (path.size() > 4 && StringRef(path).endswith(".tbd")) {
        auto stub = macho::TextAPIReader::get(buffer->getMemBufferRef());
        if (!stub) fatal(path + ": " + text(stub.takeError()));
        const macho::Target target(macho::getArchitectureFromName(arch), macho::PLATFORM_MACOS);
        add_stub_names(**stub, target, names);
        // Libraries it re-exports, carried in the same file (libSystem's).
        Names reexported;
        // A program linked to the umbrella library records that library as the source of names its
        // re-exported parts define, so their names must count as its own. Only the main document's
        // re-export list is consulted, and a document it doesn't name adds nothing.
        for (const auto& ref : (*stub)->reexportedLibraries()) reexported.insert(ref.getInstallName().str());
        for (const auto& document : (*stub)->documents()) {
            if (reexported.count(document->getInstallName().str())) add_stub_names(*document, target, names);
        }
        return names;
    }
    auto binary = llvm::object::createBinary(buffer->getMemBufferRef());
    if (!binary) fatal(path + ": " + text(binary.takeError()));
    // Keeps the slice taken from a universal file alive while `object` points at it. For a thin
    // file it stays empty, because `binary` owns the object.
    std::unique_ptr<MachOObjectFile> thin;
    const MachOObjectFile* object = nullptr;
    if (auto* fat = llvm::dyn_cast<llvm::object::MachOUniversalBinary>(binary->get())) {
        auto slice = fat->getMachOObjectForArch(arch);
        if (!slice) fatal(path + " has no " + arch.str() + " slice");
        thin = std::move(*slice);
        object = thin.get();
    } else {
        object = llvm::dyn_cast<MachOObjectFile>(binary->get());
        if (!object) fatal(path + " is not a Mach-O file");
    }
    // The iterator reports a malformed export trie through this error and ends the loop early. It
    // must be tested after the loop, or a cut-off list would pass for a complete one.
    llvm::Error error = llvm::Error::success();
    for (const auto& entry : object->exports(error)) names.insert(entry.name().str());
    if (error) fatal(path + ": " + text(std::move(error)));
    return names;
}

// ---- One slice ----

struct Dylib {
    // The load command's kind is kept beside the name so that check_dylibs can turn down weak,
    // re-exported, upward and lazy loads.
    uint32_t command;
    std::string name;
};

// Versions are packed as 16 bits of major, then 8 of minor and 8 of patch. 0x000A0F04 gives
// 10.15.4 and 0x000B0000 gives 11.0: the minor number always appears, the patch only when it isn't
// zero.
std::string version_text(uint32_t v) {
    std::string s = std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xff);
    if (v & 0xff) s += "." + std::to_string(v & 0xff);
    return s;
}

// The offset counts from the start of the load command, and the string is padded to the command's
// end, not always null-terminated. The length is therefore bounded by what remains of cmdsize, and
// an offset past the command gives an empty string.
std::string string_at(const MachOObjectFile::LoadCommandInfo& command, uint32_t offset) {
    if (offset >= command.C.cmdsize) return "";
    const char* start = command.Ptr + offset;
    return std::string(start, strnlen(start, command.C.cmdsize - offset));
}

std::string demangled(StringRef name) {
    // Mach-O names carry an extra leading underscore.
    const std::string plain = name.startswith("_") ? name.drop_front().str() : name.str();
    return llvm::demangle(plain);
}

// What the checks need from one slice's load commands, gathered in a single pass by the
// constructor. It only refers to the object, whose owner, in main, must outlive it.
struct Slice {
    MachOObjectFile& object;
    std::string arch;
    // In load command order, which must be kept: a two-level import names its library by position
    // in this list.
    std::vector<Dylib> dylibs;
    std::vector<std::string> rpaths;
    std::optional<macho::build_version_command> build;
    std::optional<macho::linkedit_data_command> signature;
    std::optional<std::string> install_name;
    bool has_dyld = false, has_entry = false;

    explicit Slice(MachOObjectFile& o) : object(o), arch(o.getArchTriple().getArchName().str()) {
        for (const auto& command : o.load_commands()) {
            switch (command.C.cmd) {
                // These five kinds share one numbering for library ordinals. Leaving one out would
                // shift the libraries after it, and check_imports would hold names against the
                // wrong ones.
                case macho::LC_LOAD_DYLIB:
                case macho::LC_LOAD_WEAK_DYLIB:
                case macho::LC_REEXPORT_DYLIB:
                case macho::LC_LOAD_UPWARD_DYLIB:
                case macho::LC_LAZY_LOAD_DYLIB:
                    dylibs.push_back({command.C.cmd, string_at(command, o.getDylibIDLoadCommand(command).dylib.name)});
                    break;
                case macho::LC_ID_DYLIB:
                    // LC_ID_DYLIB is the library's own name, not something it loads, so it stays
                    // out of dylibs and takes no ordinal.
                    install_name = string_at(command, o.getDylibIDLoadCommand(command).dylib.name);
                    break;
                case macho::LC_RPATH:
                    rpaths.push_back(string_at(command, o.getRpathCommand(command).path));
                    break;
                case macho::LC_BUILD_VERSION:
                    build = o.getBuildVersionLoadCommand(command);
                    break;
                case macho::LC_CODE_SIGNATURE:
                    signature = o.getLinkeditDataLoadCommand(command);
                    break;
                case macho::LC_LOAD_DYLINKER:
                    has_dyld = true;
                    break;
                case macho::LC_MAIN:
                case macho::LC_UNIXTHREAD:
                    has_entry = true;
                    break;
                default:
                    break;
            }
        }
    }
};

std::string check_kind(const Slice& s, const std::string& kind) {
    const uint32_t type = s.object.getHeader().filetype;
    // No Mach-O file type is 0, so it can stand for an unknown --kind. That is a usage error and
    // ends the run instead of counting as a failed check.
    const uint32_t wanted = kind == "bundle" ? macho::MH_BUNDLE : kind == "dylib" ? macho::MH_DYLIB : 0;
    if (!wanted) fatal("--kind is bundle or dylib");
    if (type != wanted) return "file type " + std::to_string(type) + ", not " + kind;
    // (Zig's linker, which built Dawn, names one in every library; the loader ignores it there.)
    if (type == macho::MH_BUNDLE && s.has_dyld) return "names a dynamic linker (LC_LOAD_DYLINKER), as only a program may";
    if (s.has_entry) return "has an entry point (LC_MAIN), as only a program may";
    // check_imports relies on this flag's meaning: library ordinals say where a name is bound only
    // in a two-level image.
    if (!(s.object.getHeader().flags & macho::MH_TWOLEVEL)) return "flat namespace: names bound to no library";
    return "";
}

std::string check_minos(const Slice& s, const std::string& minos) {
    if (!s.build) return "no LC_BUILD_VERSION";
    if (s.build->platform != macho::PLATFORM_MACOS) return "platform " + std::to_string(s.build->platform) + ", not macOS";
    // Compared as text in version_text's form, so the option must be written with its minor
    // number: "11.0" matches 0x000B0000, "11" does not.
    if (version_text(s.build->minos) != minos) return "minos " + version_text(s.build->minos) + ", not " + minos;
    return "";
}

std::string check_install_name(const Slice& s, const std::string& name) {
    if (!s.install_name) return "no LC_ID_DYLIB";
    if (*s.install_name != name) return "install name " + *s.install_name + ", not " + name;
    return "";
}

std::string check_rpaths(const Slice& s, const std::vector<std::string>& rpaths) {
    // Whole vectors are compared, so a different order or a repeated entry fails as well as a
    // missing or extra one.
    if (s.rpaths == rpaths) return "";
    Names has(s.rpaths.begin(), s.rpaths.end()), want(rpaths.begin(), rpaths.end());
    return "LC_RPATH " + joined(has) + "; wanted " + joined(want);
}

std::string check_dylibs(const Slice& s, const Names& wanted) {
    Names has;
    std::string problems;
    for (const Dylib& d : s.dylibs) {
        // insert's second member is false when the name was already there, which is how a library
        // loaded twice is caught.
        if (!has.insert(d.name).second) problems += d.name + " twice; ";
        if (d.command != macho::LC_LOAD_DYLIB) problems += d.name + " not an ordinary LC_LOAD_DYLIB; ";
    }
    for (const std::string& n : wanted)
        if (!has.count(n)) problems += "missing " + n + "; ";
    for (const std::string& n : has)
        if (!wanted.count(n)) problems += "unexpected " + n + "; ";
    // Each problem ends in "; ", so the last two characters are cut off.
    return problems.empty() ? "" : problems.substr(0, problems.size() - 2);
}

// Every imported name bound, two-level, to a library of the slice that exports it.
std::string check_imports(Slice& s, const Expect& expect) {
    // Filled once per slice, because exports depend on the architecture. A library without a
    // --library file gets no entry, and names bound to it are then reported as unverifiable.
    std::map<std::string, Names> exported;  // by install name
    for (const Dylib& d : s.dylibs) {
        auto found = expect.libraries.find(d.name);
        if (found != expect.libraries.end()) exported[d.name] = exports_of(found->second, s.arch);
    }
    std::vector<std::string> problems;
    // Judges one import and adds what is wrong to problems. The symbol table and both bind tables
    // go through it, so one rule holds for all three.
    auto bound = [&](StringRef name, int ordinal, const char* where) {
        // Ordinals count from 1: ordinal 2 is dylibs[1]. Zero, negative and too large values name
        // no library in the list, and must be stopped here before they index it.
        if (ordinal < 1 || ordinal > static_cast<int>(s.dylibs.size())) {
            // The special values are spelled in two ways. The symbol table has one unsigned byte,
            // giving 0xfe for dynamic lookup and 0xff for the main program, while the bind tables
            // use -2 and -1.
            const char* how = ordinal == macho::BIND_SPECIAL_DYLIB_FLAT_LOOKUP || ordinal == macho::DYNAMIC_LOOKUP_ORDINAL
                                  ? "looked up at run time in any image"
                              : ordinal == macho::EXECUTABLE_ORDINAL || ordinal == macho::BIND_SPECIAL_DYLIB_MAIN_EXECUTABLE
                                  ? "bound to the host program"
                                  : "bound to no library";
            problems.push_back(name.str() + " (" + where + ") " + how);
            return;
        }
        const std::string& library = s.dylibs[ordinal - 1].name;
        auto names = exported.find(library);
        if (names == exported.end()) {
            problems.push_back(name.str() + " from " + library + ", whose export list was not given");
        } else if (!names->second.count(name.str())) {
            problems.push_back(name.str() + " is not exported by " + library);
        }
        // Reached even when the export lookup has already failed, so one import can give two
        // problems. The prefix is matched against the raw symbol, leading underscore included; the
        // demangled form only helps the reader.
        auto only = expect.only.find(library);
        if (only != expect.only.end() && !name.startswith(only->second)) {
            problems.push_back(name.str() + " (" + demangled(name) + ") bound to " + library +
                               ", which is to give only " + only->second + "*");
        }
    };
    for (const auto& symbol : s.object.symbols()) {
        const auto entry = s.object.getSymbol64TableEntry(symbol.getRawDataRefImpl());
        // An import is external and undefined with a value of 0. An undefined external symbol with
        // another value is a common symbol, whose value is its size, and it is bound to no
        // library.
        const bool undefined = (entry.n_type & macho::N_TYPE) == macho::N_UNDF && (entry.n_type & macho::N_EXT) &&
                               entry.n_value == 0;
        if (!undefined) continue;
        auto name = symbol.getName();
        if (!name) fatal(text(name.takeError()));
        // A weak import resolves to null when its library lacks it, instead of stopping the load,
        // so it is reported even if the library does export the name.
        if (entry.n_desc & macho::N_WEAK_REF) problems.push_back(name->str() + " is a weak import");
        // The ordinal is the high byte of n_desc: 0x0200 gives 2, the second library loaded.
        bound(*name, macho::GET_LIBRARY_ORDINAL(entry.n_desc), "symbol table");
    }
    llvm::Error error = llvm::Error::success();
    // The bind tables carry ordinals of their own, apart from the symbol table's, and they are
    // what the loader follows. Each table's error must be looked at after its loop, since a
    // malformed table ends the loop early.
    for (const auto& b : s.object.bindTable(error)) bound(b.symbolName(), b.ordinal(), "bind");
    if (error) return text(std::move(error));
    for (const auto& b : s.object.lazyBindTable(error))
        bound(b.symbolName(), b.ordinal(), "lazy bind");
    if (error) return text(std::move(error));

    // The same import usually turns up in the symbol table and in a bind table, giving the same
    // message twice. unique drops only neighbours, so the sort has to come first.
    std::sort(problems.begin(), problems.end());
    problems.erase(std::unique(problems.begin(), problems.end()), problems.end());
    std::string out;
    // At most eight problems are spelled out: eleven give eight and then "and 3 more".
    for (size_t i = 0; i < problems.size() && i < 8; ++i) out += (i ? "; " : "") + problems[i];
    if (problems.size() > 8) out += "; and " + std::to_string(problems.size() - 8) + " more";
    return out;
}

std::string check_exports(const Slice& s, const Names& wanted) {
    Names has;
    llvm::Error error = llvm::Error::success();
    for (const auto& entry : s.object.exports(error)) has.insert(entry.name().str());
    if (error) return text(std::move(error));
    // The sets must be equal: an extra export fails just as a missing one does.
    if (has == wanted) return "";
    return "exports " + joined(has) + "; wanted " + joined(wanted);
}

// Newer linkers' form of the initializer list (LLVM 14's headers don't name it yet).
constexpr uint32_t init_func_offsets = 0x16;

// Counts initializers from section sizes, without reading the entries. Both forms are added up,
// since a section's type tells its entry size.
std::string check_initializers(const Slice& s, unsigned wanted) {
    uint64_t count = 0;
    for (const auto& section : s.object.sections()) {
        const auto header = s.object.getSection64(section.getRawDataRefImpl());
        const uint32_t type = header.flags & macho::SECTION_TYPE;
        // The older form holds 8-byte pointers and the newer one 4-byte offsets, so a 16-byte
        // section means two initializers in the first and four in the second.
        if (type == macho::S_MOD_INIT_FUNC_POINTERS) count += header.size / 8;
        if (type == init_func_offsets) count += header.size / 4;
    }
    if (count == wanted) return "";
    return std::to_string(count) + " initializers, not " + std::to_string(wanted) +
           " (a global with a constructor runs code when the host loads the bundle)";
}

// Fused multiply-adds anywhere in the code: the scene must round each product and each sum on its
// own, as it does on Linux, or a seed no longer gives the same pictures.
bool is_fused(StringRef arch, StringRef opcode) {
    // These are the beginnings of LLVM's opcode names, which go on with operand forms: FMADD
    // covers FMADDSrrr, and FMLA covers FMLAv4f32. The negated forms need entries of their own
    // because they begin differently.
    static const char* const arm64[] = {"FMADD", "FMSUB", "FNMADD", "FNMSUB", "FMLA", "FMLS"};
    static const char* const x86[] = {"VFMADD", "VFMSUB", "VFNMADD", "VFNMSUB"};
    if (arch == "arm64") return llvm::any_of(arm64, [&](const char* p) { return opcode.startswith(p); });
    // An architecture other than arm64 is held against the x86 list.
    return llvm::any_of(x86, [&](const char* p) { return opcode.startswith(p); });
}

std::string check_fma(const Slice& s) {
    const std::string triple = s.object.getArchTriple().str();
    std::string error;
    // Finds a target only after main has run LLVM's Initialize calls, which register the targets
    // and their disassemblers.
    const llvm::Target* target = llvm::TargetRegistry::lookupTarget(triple, error);
    if (!target) fatal("no disassembler for " + triple + ": " + error);
    // The order of these declarations matters. The context and the disassembler keep pointers or
    // references to the objects made before them, and locals are destroyed in reverse, so the
    // users go first.
    std::unique_ptr<llvm::MCRegisterInfo> registers(target->createMCRegInfo(triple));
    llvm::MCTargetOptions options;
    std::unique_ptr<llvm::MCAsmInfo> asm_info(target->createMCAsmInfo(*registers, triple, options));
    std::unique_ptr<llvm::MCSubtargetInfo> subtarget(target->createMCSubtargetInfo(triple, "", ""));
    std::unique_ptr<llvm::MCInstrInfo> instructions(target->createMCInstrInfo());
    llvm::MCContext context(llvm::Triple(triple), asm_info.get(), registers.get(), subtarget.get());
    std::unique_ptr<llvm::MCDisassembler> disassembler(target->createMCDisassembler(*subtarget, context));
    if (!disassembler) fatal("no disassembler for " + triple);

    // Functions by address, to say where an instruction is.
    std::map<uint64_t, std::string> functions;
    for (const auto& symbol : s.object.symbols()) {
        auto address = symbol.getAddress();
        auto name = symbol.getName();
        auto type = symbol.getType();
        if (address && name && type && *type == llvm::object::SymbolRef::ST_Function) functions[*address] = name->str();
        // A symbol that can't be read is merely left out, since the map serves only the failure
        // message. Its error must still be consumed, or LLVM may abort when the value is
        // destroyed.
        if (!address) llvm::consumeError(address.takeError());
        if (!name) llvm::consumeError(name.takeError());
        if (!type) llvm::consumeError(type.takeError());
    }

    uint64_t fused = 0;
    Names where;
    for (const auto& section : s.object.sections()) {
        const auto header = s.object.getSection64(section.getRawDataRefImpl());
        // Only sections marked as holding instructions are decoded. Constants and strings decoded
        // as code could look like fused instructions.
        if (!(header.flags & (macho::S_ATTR_PURE_INSTRUCTIONS | macho::S_ATTR_SOME_INSTRUCTIONS))) continue;
        auto contents = section.getContents();
        if (!contents) fatal(text(contents.takeError()));
        const llvm::ArrayRef<uint8_t> bytes(reinterpret_cast<const uint8_t*>(contents->data()), contents->size());
        const uint64_t base = section.getAddress();
        for (uint64_t at = 0; at < bytes.size();) {
            llvm::MCInst instruction;
            uint64_t size = 0;
            const auto status =
                disassembler->getInstruction(instruction, size, bytes.slice(at), base + at, llvm::nulls());
            // Bytes that don't decode, such as data among the code, are stepped over. An arm64
            // instruction is always 4 bytes, so a whole word is skipped to stay aligned; x86
            // instructions vary in length, so decoding tries again at the next byte. A size of 0
            // is caught here too, as it would loop for ever.
            if (status != llvm::MCDisassembler::Success || size == 0) {
                at += s.arch == "arm64" ? 4 : 1;
                continue;
            }
            if (is_fused(s.arch, instructions->getName(instruction.getOpcode()))) {
                ++fused;
                // upper_bound finds the first function beyond the address, so the one before it is
                // taken as the holder. With functions at 0x100 and 0x200, an instruction at 0x180
                // finds 0x200 and steps back to 0x100. An instruction before the first function is
                // counted but not named.
                auto function = functions.upper_bound(base + at);
                if (function != functions.begin()) {
                    // The function's name, without its parameters.
                    std::string name = demangled(std::prev(function)->second);
                    const std::string anonymous = "(anonymous namespace)";
                    // Cuts at the first parenthesis that doesn't open "(anonymous namespace)":
                    // "(anonymous namespace)::Scene::draw(float)" becomes "(anonymous
                    // namespace)::Scene::draw". A name without such a parenthesis is kept whole,
                    // as substr takes npos to mean the rest.
                    size_t open = 0;
                    while ((open = name.find('(', open)) != std::string::npos &&
                           name.compare(open, anonymous.size(), anonymous) == 0)
                        open += anonymous.size();
                    where.insert(name.substr(0, open));
                }
            }
            at += size;
        }
    }
    if (fused == 0) return "";
    std::string out = std::to_string(fused) + " fused multiply-adds, in ";
    size_t shown = 0;
    for (const std::string& w : where) {
        // The counter has already moved on when a name is written, so it is 1 for the first, which
        // gets no comma. The fifth name finds it at 4 and becomes "...".
        if (shown++ == 4) {
            out += ", ...";
            break;
        }
        out += (shown > 1 ? ", " : "") + w;
    }
    return out;
}

// The code signature: a SuperBlob of big-endian blobs. Each CodeDirectory holds one hash per page
// of the file up to the signature.
uint32_t be32(const uint8_t* p) { return llvm::support::endian::read32be(p); }

// room is the number of bytes from cd to the end of the signature. signature_at must not lie
// beyond the end of file, which check_signature ensures before calling; the page slices depend on
// it.
std::string check_code_directory(StringRef file, const uint8_t* cd, size_t room, uint32_t signature_at) {
    // 44 bytes cover the fixed fields read below, the last of them at offset 39, so this test must
    // come before those reads.
    if (room < 44 || be32(cd) != 0xfade0c02) return "a CodeDirectory without its magic";
    const uint32_t length = be32(cd + 4);
    const uint32_t hash_offset = be32(cd + 16);
    const uint32_t code_slots = be32(cd + 28);
    const uint32_t code_limit = be32(cd + 32);
    const uint8_t hash_size = cd[36], hash_type = cd[37], page_log2 = cd[39];
    // With length held within room, the later test of the hash table against length also keeps its
    // reads inside the signature.
    if (length > room) return "a CodeDirectory longer than its blob";
    // The hashes must reach exactly to the signature. A lower limit would leave bytes before it
    // that no hash covers.
    if (code_limit != signature_at) {
        return "hashes cover " + std::to_string(code_limit) + " bytes, the signature starts at " +
               std::to_string(signature_at);
    }
    // The page size is stored as a power of two: 12 means 4096 bytes. Zero means a single page as
    // long as the code limit.
    const uint64_t page = page_log2 ? uint64_t{1} << page_log2 : code_limit;
    // The division rounds up, because a shorter last page has its own hash. A limit of 10000 with
    // 4096-byte pages gives 14095 / 4096 = 3 pages, the last holding bytes 8192 to 9999.
    if (code_slots != (code_limit + page - 1) / page) return "page count does not match the code limit";
    const bool sha256 = hash_type == 2 && hash_size == 32, sha1 = hash_type == 1 && hash_size == 20;
    if (!sha256 && !sha1) return "hash type " + std::to_string(hash_type) + " is neither SHA-1 nor SHA-256";
    // Worked out in 64 bits, since the product of two values from the file could wrap in 32 and
    // slip under length.
    if (uint64_t{hash_offset} + uint64_t{code_slots} * hash_size > length) return "hashes beyond the CodeDirectory";
    for (uint32_t i = 0; i < code_slots; ++i) {
        // The last page ends at the code limit and is hashed at its real length, without padding.
        const uint64_t start = i * page, end = std::min<uint64_t>(start + page, code_limit);
        const auto data = llvm::arrayRefFromStringRef(file.slice(start, end));
        const uint8_t* stored = cd + hash_offset + i * hash_size;
        const bool same = sha256 ? std::equal(stored, stored + 32, llvm::SHA256::hash(data).begin())
                                 : std::equal(stored, stored + 20, llvm::SHA1::hash(data).begin());
        if (!same) return "page " + std::to_string(i) + " (bytes " + std::to_string(start) + "..) does not match its hash";
    }
    return "";
}

// A missing signature is a problem only when required. One that is present is verified either way,
// so a slice outside --signed still fails on a stale hash.
std::string check_signature(const Slice& s, bool required) {
    if (!s.signature) return required ? "unsigned (Apple silicon loads no unsigned code)" : "";
    const StringRef file = s.object.getData();
    // dataoff counts from the start of the slice, not of a universal file, and getData gives just
    // the slice's bytes, so the two agree.
    const uint32_t at = s.signature->dataoff, size = s.signature->datasize;
    // The SuperBlob's header takes 12 bytes: magic, length and count. The sum is done in 64 bits
    // so that a large offset can't wrap round and pass.
    if (uint64_t{at} + size > file.size() || size < 12) return "the signature lies outside the file";
    const auto* blob = reinterpret_cast<const uint8_t*>(file.data()) + at;
    if (be32(blob) != 0xfade0cc0) return "no embedded signature SuperBlob";
    const uint32_t count = be32(blob + 8);
    // Each index entry takes 8 bytes, so three entries end at 12 + 24 = 36. Testing this first
    // keeps the loop's reads within the signature.
    if (12 + uint64_t{count} * 8 > size) return "a SuperBlob index beyond the signature";
    unsigned directories = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // An entry is a type and then an offset from the SuperBlob's start. Entry 1 has its type
        // at byte 20 and its offset at byte 24.
        const uint32_t type = be32(blob + 12 + i * 8), offset = be32(blob + 16 + i * 8);
        // The CodeDirectory and its alternates (other hash types).
        if (type != 0 && (type < 0x1000 || type > 0x1004)) continue;
        if (offset >= size) return "a blob beyond the signature";
        // offset is below size here, so the remaining room can't wrap below zero. The callee
        // checks whether that room is enough.
        const std::string problem = check_code_directory(file, blob + offset, size - offset, at);
        if (!problem.empty()) return problem;
        ++directories;
    }
    // Blobs of other types are passed over, so a signature made only of those would have had no
    // page compared and must not pass.
    return directories ? "" : "no CodeDirectory";
}

void check_slice(Slice& s, const Expect& expect) {
    const StringRef a = s.arch;
    if (expect.kind) report(a, "kind", check_kind(s, *expect.kind));
    if (expect.minos) report(a, "minos", check_minos(s, *expect.minos));
    if (expect.install_name) report(a, "install-name", check_install_name(s, *expect.install_name));
    if (expect.rpaths) report(a, "rpaths", check_rpaths(s, *expect.rpaths));
    if (expect.dylibs) report(a, "dylibs", check_dylibs(s, *expect.dylibs));
    // The --only prefixes are judged inside this check, so they take effect when at least one
    // --library is given.
    if (!expect.libraries.empty()) report(a, "imports", check_imports(s, expect));
    if (expect.exports) report(a, "exports", check_exports(s, *expect.exports));
    if (expect.initializers) report(a, "initializers", check_initializers(s, *expect.initializers));
    if (expect.no_fma) report(a, "fma", check_fma(s));
    // Given --signed, each slice is checked; being on the list decides only whether a missing
    // signature is a failure.
    if (expect.signed_archs) report(a, "signature", check_signature(s, expect.signed_archs->count(s.arch) > 0));
}

Expect parse(int argc, char** argv, std::string& file) {
    Expect e;
    for (int i = 1; i < argc; ++i) {
        const StringRef arg = argv[i];
        // Moves i on to the option's value, so it must be called exactly once for each option that
        // takes one. A second call would swallow the next argument.
        auto value = [&]() -> StringRef {
            if (i + 1 >= argc) fatal(arg.str() + " needs a value");
            return argv[++i];
        };
        auto pair = [&](std::map<std::string, std::string>& into) {
            // Splits at the first '=', so the file or prefix may contain more of them, but the
            // install name can't. Giving the same name again replaces the earlier value.
            const auto [key, v] = value().split('=');
            if (key.empty() || v.empty()) fatal(arg.str() + " takes NAME=VALUE");
            into[key.str()] = v.str();
        };
        // Options are tried first. What is left is the file, unless it starts with a dash or a
        // file was already given, and then it is refused.
        if (arg == "--archs") e.archs = set_of(value());
        else if (arg == "--kind") e.kind = value().str();
        else if (arg == "--minos") e.minos = value().str();
        else if (arg == "--install-name") e.install_name = value().str();
        else if (arg == "--rpaths") e.rpaths = split(value());
        else if (arg == "--dylibs") e.dylibs = set_of(value());
        else if (arg == "--library") pair(e.libraries);
        else if (arg == "--only") pair(e.only);
        else if (arg == "--exports") e.exports = set_of(value());
        else if (arg == "--initializers") e.initializers = static_cast<unsigned>(std::stoul(value().str()));
        else if (arg == "--no-fma") e.no_fma = true;
        else if (arg == "--signed") e.signed_archs = set_of(value());
        else if (arg.startswith("-") || !file.empty()) fatal("unknown argument " + arg.str());
        else file = arg.str();
    }
    if (file.empty()) fatal("usage: macho_check FILE [checks]");
    return e;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before check_fma, whose target lookup finds only what is registered here. All
    // targets are set up because the slices' architectures aren't known yet.
    llvm::InitializeAllTargetInfos();
    llvm::InitializeAllTargetMCs();
    llvm::InitializeAllDisassemblers();

    std::string file;
    const Expect expect = parse(argc, argv, file);
    // buffer and binary stay alive to the end of main: the objects, and through them the slices,
    // point into their memory.
    auto buffer = read_file(file);
    auto binary = llvm::object::createBinary(buffer->getMemBufferRef());
    if (!binary) fatal(file + ": " + text(binary.takeError()));

    // Owns the objects made from a universal file's members. They sit behind unique_ptr so that
    // their addresses hold while the vector grows, since `objects` and each Slice refer to them. A
    // thin file's object belongs to `binary`, and this stays empty.
    std::vector<std::unique_ptr<MachOObjectFile>> owned;
    std::vector<MachOObjectFile*> objects;
    if (auto* fat = llvm::dyn_cast<llvm::object::MachOUniversalBinary>(binary->get())) {
        for (const auto& member : fat->objects()) {
            auto object = member.getAsObjectFile();
            if (!object) fatal(file + ": " + text(object.takeError()));
            owned.push_back(std::move(*object));
            objects.push_back(owned.back().get());
        }
    } else if (auto* thin = llvm::dyn_cast<MachOObjectFile>(binary->get())) {
        objects.push_back(thin);
    } else {
        fatal(file + " is not a Mach-O file");
    }

    std::vector<Slice> slices;
    for (MachOObjectFile* o : objects) slices.emplace_back(*o);
    // A question about the whole file, so it is reported once, under "all". The sets must match
    // exactly: a slice too many fails like a missing one.
    if (expect.archs) {
        Names has;
        for (const Slice& s : slices) has.insert(s.arch);
        report("all", "archs", has == *expect.archs ? "" : "slices " + joined(has) + "; wanted " + joined(*expect.archs));
    }
    for (Slice& s : slices) check_slice(s, expect);

    // Failures don't stop the run, so one run reports on each slice before the status is settled
    // here.
    if (failures) {
        llvm::outs() << "macho_check: " << file << ": " << failures << " of " << checks << " checks FAILED\n";
        return 1;
    }
    llvm::outs() << "macho_check: " << file << ": all " << checks << " checks passed\n";
    return 0;
}
