/*
 * Carries out RawRecovery. parse builds a fresh signature engine from the loaded settings files,
 * keeping only the requested types, limits the volume size to the source, records the disk and the
 * volume's position, and runs the engine. save reads each chosen find back through that recorded
 * disk and writes it into one folder per category. disk_ is the link between the two: save answers
 * "nothing was carved" until a parse has got as far as setting it. Reads pass through a hashing
 * stream, so the SHA-256 of each written file is known without a second pass.
 */
#include "recovery/RawRecovery.h"

#include <filesystem>
#include <map>

#include "filesystems/DataStream.h"
#include "output/DataWriter.h"
#include "output/OutputName.h"
#include "platform/CaseFold.h"
#include "platform/OutputFolder.h"
#include "raw/SettingsFile.h"
#include "raw/Sha256.h"

namespace quenlow::recovery {

namespace {

// The find's bytes as the writer reads them, hashed on the way; no part is a hole, so every
// byte written passes through the hash.
class HashingStream : public fs::DataStream {
public:
    HashingStream(fs::DataStream& inner, raw::Sha256& hash) : inner_(inner), hash_(hash) {}
    uint64_t size() const override { return inner_.size(); }
    size_t read(uint64_t offset, void* out, size_t length) override {
        // Hashes the n bytes actually returned, not the length asked for, so a short read adds
        // only what was read.
        size_t n = inner_.read(offset, out, length);
        hash_.update(out, n);
        return n;
    }
    // Reports everything from `offset` to the end as one data extent (offset 100 of a 1000-byte
    // stream gives 900), and an empty extent at or past the end.
    Extent extentAt(uint64_t offset) const override {
        return {offset < size() ? size() - offset : 0, false};
    }

private:
    fs::DataStream& inner_;
    raw::Sha256& hash_;
};

}  // namespace

std::string defaultSettingsPath() {
    std::error_code ec;
    // The program's own path comes from the /proc/self/exe link; when it cannot be read the result
    // is empty.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return {};
    // Beside the program (the build tree, a copy the user put there), else where an
    // installation puts it: share/quenlow beside bin/.
    const std::filesystem::path beside = exe.parent_path() / raw::kDefaultSettingsName;
    const std::filesystem::path shared = exe.parent_path().parent_path() / "share" / "quenlow" / raw::kDefaultSettingsName;
    // The shared copy is chosen only when none is beside the program and the shared one exists;
    // otherwise the path beside the program is returned even when no file is there.
    if (!std::filesystem::exists(beside, ec) && std::filesystem::exists(shared, ec)) return shared.string();
    return beside.string();
}

bool RawRecovery::parse(const ParseOptions& options, disk::readWriteInterface& disk,
                        const volumes::VolumeRecord& volume, int64_t volumeBytes, fs::FolderTree& tree,
                        Feedback& feedback, WorkControl& control) {
    // The new engine replaces the old one at once, so an earlier parse's finds are gone even when
    // this call returns false early.
    engine_ = std::make_unique<raw::myJpg>();
    raw::myJpg loaded;
    if (options.loadDefault) {
        // The default file's result is not checked, so the parse goes on to the user's file either
        // way.
        raw::loadSettingsFile(options.defaultPath, true, loaded, feedback);
        feedback.status("Processing.....");
    }
    // A user file that fails to load ends the parse; the loading code reports why through the
    // feedback.
    if (!options.userPath.empty() && !raw::loadSettingsFile(options.userPath, false, loaded, feedback)) {
        feedback.status("Processing done");
        return false;
    }
    // Checked after loading, so an unknown default path fails the parse even when the user's file
    // loaded.
    if (options.defaultPath.empty()) {
        feedback.message(kEnterInfoFileText);
        feedback.status("Processing done");
        return false;
    }
    // --type: only the chosen extensions, in their load order.
    for (size_t t = 0; t < loaded.typeCount(); ++t) {
        const raw::SignatureEntry& e = loaded.entries()[t];
        // With no types named, every loaded type is kept; otherwise a type is kept when any named
        // extension matches its extension with case folded, so "JPG" keeps "jpg". Entries and
        // records stay paired by index.
        bool keep = options.types.empty();
        for (const std::string& want : options.types)
            if (platform::foldCase(want) == platform::foldCase(e.extension)) keep = true;
        if (keep) engine_->addType(e, loaded.typeRecords()[t]);
    }
    // Any negative size means the size the record gives.
    if (volumeBytes < 0) volumeBytes = volumes::recordSizeBytes(volume);
    // The start sector is turned into a byte offset with 512-byte sectors.
    disk::VolumeView view(disk, volume.startSector * 512);
    // Never past the end of the source.
    int64_t source = view.sourceLength();
    // A negative source length means the length is unknown, and the size stays as given.
    if (source >= 0) volumeBytes = std::min(volumeBytes, source);
    // Zero or a negative size after the clamp ends the parse.
    if (volumeBytes <= 0) {
        feedback.message(kZeroSizeVolumeText);
        feedback.status("Processing done");
        return false;
    }
    // The disk and position are kept only once the checks pass; save later reads the finds through
    // this pointer, so the disk must still exist when save runs.
    disk_ = &disk;
    volumeStart_ = volume.startSector * 512;
    volumeBytes_ = volumeBytes;
    raw::myJpg::Setup setup;
    setup.view = view;
    setup.volumeBytes = volumeBytes;
    setup.tree = &tree;
    setup.feedback = &feedback;
    setup.control = &control;
    setup.chunkBytes = options.chunkBytes;
    feedback.status("Processing.....");
    bool ok = engine_->run(setup);
    feedback.status("Processing done");
    return ok;
}

std::vector<RawRecovery::Saved> RawRecovery::save(const std::vector<size_t>& which, const std::string& destination,
                                                  WorkControl& control, std::string& error) {
    std::vector<Saved> result;
    platform::OutputFolder root;
    if (disk_ == nullptr) {
        error = "nothing was carved";
        return result;
    }
    // The destination is opened once, before any find; if that fails, the error is for the whole
    // call and the result is empty.
    if (!root.openRoot(destination)) {
        error = root.error();
        return result;
    }
    struct Folder {
        platform::OutputFolder folder;
        output::NameClaims claims;
        std::string name;
        bool ok = false;
        bool full = false;  // it could not be made: the output disk is full
        std::string error;
    };
    // A category's folder is opened the first time one of its finds comes; the map keeps the
    // outcome, so a folder that could not be made fails every later find of that category with the
    // same error, without another try.
    std::map<std::string, Folder> folders;
    output::NameClaims folderNames;
    disk::VolumeView view(*disk_, volumeStart_);
    const auto& found = engine_->found();
    bool full = false;  // the output disk ran out of room: nothing more is tried
    // Indices past the found list get no Saved entry, so the result can be shorter than `which`.
    for (size_t index : which) {
        if (index >= found.size()) continue;
        Saved saved;
        saved.find = index;
        // Once the disk is full, every later find gets an entry marked outputFull without being
        // tried.
        if (full) {
            saved.outputFull = true;
            saved.error = "not saved: the output disk is full";
            result.push_back(saved);
            continue;
        }
        // A stop seen before a file is written marks only this find; each later find polls again.
        if (control.poll()) {
            saved.stopped = true;
            saved.error = "stopped before it was saved";
            result.push_back(saved);
            continue;
        }
        const raw::Find& f = found[index];
        const std::string& category = engine_->entries()[static_cast<size_t>(f.type)].category;
        auto [it, added] = folders.try_emplace(category);
        Folder& folder = it->second;
        if (added) {
            // An empty category becomes "unnamed", and the name is made safe before the folder is
            // opened.
            std::string name = output::safeName(category.empty() ? "unnamed" : category);
            bool created = false;
            folder.name = name;
            int errorNumber = 0;
            folder.ok = root.openChild(name, folder.folder, created, folder.error, &errorNumber);
            folder.full = output::outputFullError(errorNumber);
        }
        if (!folder.ok) {
            saved.error = folder.error;
            // A folder that could not be made because the disk is full also sets `full`, so every
            // later find is skipped.
            saved.outputFull = full = folder.full;
            result.push_back(saved);
            continue;
        }
        // The item text without its blank: "1048576 .jpg" is saved as "1048576.jpg".
        std::string itemName = f.name;
        if (size_t blank = itemName.find(" ."); blank != std::string::npos) itemName.erase(blank, 1);
        // Claims the next free name in this folder, starting from the safe item name and checking
        // what already exists there; writeData gets this lambda to ask again when a name turns out
        // to be taken.
        auto nextName = [&] {
            return folder.claims.claim(output::safeName(itemName), false,
                                       [&](const std::string& n) { return folder.folder.has(n); });
        };
        std::string name = nextName();
        // One run of f.size bytes at offset f.start of the volume; the stream also records the
        // ranges it could not read.
        fs::RunStream run(view, {{static_cast<uint64_t>(f.size), f.start}}, static_cast<uint64_t>(f.size));
        raw::Sha256 hash;
        fs::EntryData data;
        data.size = static_cast<uint64_t>(f.size);
        data.stream = std::make_unique<HashingStream>(run, hash);
        output::WriteOutcome outcome = output::writeData(data, folder.folder, name, control, nextName);
        // On failure the path shows the first name tried, since the writer's final name is only
        // used on success.
        saved.path = folder.name + "/" + (outcome.ok ? outcome.name : name);
        saved.ok = outcome.ok;
        saved.stopped = outcome.stopped;
        // Both the entry and the shared flag take the writer's outputFull, so a full disk skips
        // every later find.
        saved.outputFull = full = outcome.outputFull;
        saved.error = outcome.error;
        saved.damaged = run.damaged();
        // The hash is kept only for a file written in full; a failed or stopped write leaves
        // sha256 empty.
        if (outcome.ok) saved.sha256 = hash.hex();
        result.push_back(std::move(saved));
    }
    return result;
}

}  // namespace quenlow::recovery
