/*
 * Keeps the list of file-system parsers and looks them up. The list is built on the first call to
 * registry(), from each built-in info function in kBuiltIn's order. A ParserRegistration appends
 * after those, because its push goes through the same call. Lookups walk the list in order and
 * return the first match, so a built-in parser wins over an added one that takes the same name or
 * kind.
 */
#include "filesystems/ParserRegistry.h"

#include <strings.h>

#include <algorithm>

namespace quenlow::fs {

const char* modeName(Mode mode) {
    switch (mode) {
        case Mode::Standard: return "standard";
        case Mode::Advanced: return "advanced";
        case Mode::Deep: return "deep";
    }
    // Reached only for a value outside the three named modes, such as one cast from a number.
    return "unknown";
}

// The file systems of this build: one line each. (A static registration object alone would
// be dropped by the linker from a program that never names the parser.)
ParserInfo ntfsParserInfo();
ParserInfo fat32ParserInfo();
ParserInfo fat16ParserInfo();
ParserInfo fat64ParserInfo();
ParserInfo hfsPlusParserInfo();
ParserInfo extParserInfo();
ParserInfo xfsParserInfo();
ParserInfo btrfsParserInfo();
using InfoFunction = ParserInfo (*)();
constexpr InfoFunction kBuiltIn[] = {
    ntfsParserInfo,
    fat32ParserInfo,
    fat16ParserInfo,
    fat64ParserInfo,
    hfsPlusParserInfo,
    extParserInfo,
    xfsParserInfo,
    btrfsParserInfo,
};

namespace {

std::vector<ParserInfo>& registry() {
    static std::vector<ParserInfo> parsers = [] {
        std::vector<ParserInfo> list;
        for (InfoFunction f : kBuiltIn) list.push_back(f());
        return list;
    }();
    return parsers;
}

}  // namespace

bool ParserInfo::offers(Mode mode) const { return std::find(modes.begin(), modes.end(), mode) != modes.end(); }

const ParserInfo* findParser(const std::string& fileSystem) {
    for (const ParserInfo& info : registry())
        for (const std::string& name : info.typeNames)
            if (::strcasecmp(name.c_str(), fileSystem.c_str()) == 0) return &info;
    return nullptr;
}

const ParserInfo* findParser(FileSystemKind kind) {
    // Unnamed and Unknown are never matched, even by a parser whose kind field keeps its Unnamed
    // default.
    if (kind == FileSystemKind::Unnamed || kind == FileSystemKind::Unknown) return nullptr;
    for (const ParserInfo& info : registry())
        if (info.kind == kind) return &info;
    return nullptr;
}

const ParserInfo* parserFor(const volumes::VolumeRecord& volume) {
    const FileSystemKind kind = volumes::kindOf(volume);
    return kind == FileSystemKind::Unnamed ? findParser(volume.fileSystem) : findParser(kind);
}

const std::vector<ParserInfo>& registeredParsers() { return registry(); }

ParserRegistration::ParserRegistration(ParserInfo info) { registry().push_back(std::move(info)); }

}  // namespace quenlow::fs
