/*
 * Carries out the raw recovery page's rules: Save's refusal text, creating the settings file, the
 * wording of a save report, and the list of runs with their parse and save. RawRuns::parse wraps
 * the feedback in a watcher so that, after RawRecovery::parse returns, it can tell whether the
 * user's settings file was refused. RawRuns::save hands each chosen find to its own run's
 * RawRecovery one at a time, so finds of different runs can be mixed in one save. It folds each
 * Saved result into a RawSaveReport: counted, renamed, damaged, failed, or left unsaved after a
 * stop or a full output disk.
 */
#include "recovery/RawPage.h"

#include <filesystem>
#include <fstream>

#include "output/OutputName.h"
#include "raw/SettingsFile.h"

namespace quenlow::recovery {

namespace {

// Passes everything on and notes whether a settings file was refused.
class RefusalWatch : public Feedback {
public:
    explicit RefusalWatch(Feedback& inner) : inner_(inner) {}
    // Set by the first message that starts with a settings-file refusal text, and never reset, so
    // it covers the whole watched call.
    bool refused = false;
    void status(const std::string& t) override { inner_.status(t); }
    void detail(const std::string& t) override { inner_.detail(t); }
    void progressRange(int64_t l, int64_t h) override { inner_.progressRange(l, h); }
    void progressPosition(int64_t p) override { inner_.progressPosition(p); }
    bool ask(const std::string& q) override { return inner_.ask(q); }
    void message(const std::string& t) override {
        // Only the start of the text is compared, so a refusal with a path or reason after it
        // still counts; the message is passed on either way.
        if (t.starts_with(raw::kCannotOpenText) || t.starts_with(raw::kNotValidText)) refused = true;
        inner_.message(t);
    }

private:
    Feedback& inner_;
};

// The name a find is saved under when nothing else holds it: its item text without the blank.
std::string wantedName(const std::string& itemText) {
    // Only the first " ." loses its blank, so "1048576 .jpg" becomes "1048576.jpg". It is then
    // made safe the same way RawRecovery::save names the file, so save can compare the two to spot
    // a rename.
    std::string name = itemText;
    if (size_t blank = name.find(" ."); blank != std::string::npos) name.erase(blank, 1);
    return output::safeName(name);
}

// Names at most the first four ranges as offset through end() - 1, then counts the rest; six
// ranges end with " and 2 more ranges".
std::string rangesText(const std::vector<disk::ByteRange>& ranges) {
    constexpr size_t kShown = 4;
    std::string out = "bytes";
    for (size_t i = 0; i < ranges.size() && i < kShown; ++i)
        out += (i ? ", " : " ") + std::to_string(ranges[i].offset) + "-" + std::to_string(ranges[i].end() - 1);
    if (ranges.size() > kShown) out += " and " + std::to_string(ranges.size() - kShown) + " more ranges";
    return out;
}

}  // namespace

// Busy is checked first: with other work running and nothing checked, the answer is still
// kRawBusyText.
std::string rawSaveRefusal(bool busy, size_t checkedFinds) {
    if (busy) return kRawBusyText;
    if (checkedFinds == 0) return kRawNothingCheckedText;
    return {};
}

bool openSettingsFile(const std::string& path, std::string& error) {
    std::error_code ec;
    // The error_code form of is_directory keeps a missing path from throwing, so such a path goes
    // on to be created.
    if (path.empty() || std::filesystem::is_directory(path, ec)) {
        error = std::string(kSettingsNotCreatedText) + ": " + (path.empty() ? "no file was named" : path + " is a folder");
        return false;
    }
    // A refusal from the settings file code ends the attempt, with its reason after
    // kSettingsNotCreatedText.
    if (std::string why = raw::settingsFileRefusal(path); !why.empty()) {
        error = std::string(kSettingsNotCreatedText) + ": " + why;
        return false;
    }
    // Append mode creates a missing file without truncating an existing one; nothing is written
    // and the stream closes on return.
    std::ofstream file(path, std::ios::binary | std::ios::app);
    if (!file) {
        error = std::string(kSettingsNotCreatedText) + ": " + path;
        return false;
    }
    return true;
}

std::string RawSaveReport::text(const std::string& destination, size_t listed) const {
    // A destination error replaces the whole report, since nothing was written.
    if (!error.empty()) return "Nothing was saved: " + error;
    std::string out = std::to_string(saved) + " file(s) saved into " + destination + ".";
    // Each non-empty list gets its count and heading, then at most `listed` lines, then the number
    // left out; 13 failures with listed 10 show 10 lines and "... and 3 more".
    auto list = [&](const std::vector<Line>& lines, const std::string& heading) {
        if (lines.empty()) return;
        out += "\n" + std::to_string(lines.size()) + " " + heading + ":";
        for (size_t i = 0; i < lines.size() && i < listed; ++i) out += "\n  " + lines[i].find + ": " + lines[i].what;
        if (lines.size() > listed) out += "\n  ... and " + std::to_string(lines.size() - listed) + " more";
    };
    list(renamed, "saved under another name, as the name was taken");
    list(damaged, "saved with bytes that could not be read, written as zeros");
    list(failed, "could not be saved");
    // notSaved is explained by outputFull when that is set, else by a stop; a full disk with
    // nothing left over still gets a line of its own.
    if (notSaved > 0)
        out += "\n" + std::to_string(notSaved) + (outputFull ? " not saved: the output disk is full." : " not saved: the save was stopped.");
    else if (outputFull)
        out += "\nThe output disk is full.";
    return out;
}

// The deque keeps earlier runs at their addresses when one is added, so returned references and
// FindRef run indices stay valid.
RawRuns::Run& RawRuns::add() { return runs_.emplace_back(); }

bool RawRuns::parse(Run& run, RawRecovery::ParseOptions options, disk::readWriteInterface& disk,
                    const volumes::VolumeRecord& volume, Feedback& feedback, WorkControl& control) {
    // When the user's path names the default file that loadDefault already loads, it is dropped so
    // the file is loaded only once.
    if (options.loadDefault && options.userPath == options.defaultPath) options.userPath.clear();
    RefusalWatch watch(feedback);
    // The -1 volume size makes RawRecovery::parse take the size the record gives.
    const bool ok = run.raw.parse(options, disk, volume, -1, run.tree, watch, control);
    // The default file's refusals do not touch the path field.
    run.settingsRefused = watch.refused && !options.userPath.empty() && !ok && run.raw.engine().typeCount() == 0;
    return ok;
}

RawSaveReport RawRuns::save(const std::vector<FindRef>& which, const std::string& destination, Feedback& feedback,
                            WorkControl& control) {
    RawSaveReport report;
    // The range counts every ref requested, skipped ones included; the position is set to the end
    // on every return except a destination error.
    feedback.progressRange(0, static_cast<int64_t>(which.size()));
    for (size_t i = 0; i < which.size(); ++i) {
        const FindRef ref = which[i];
        // A ref to a run or find that does not exist is skipped and appears nowhere in the report.
        if (ref.run >= runs_.size() || ref.find >= runs_[ref.run].raw.engine().found().size()) continue;
        RawRecovery& raw = runs_[ref.run].raw;
        const std::string& item = raw.engine().found()[ref.find].name;
        feedback.progressPosition(static_cast<int64_t>(i));
        feedback.status("Saving " + item);
        std::string error;
        // Each find gets a call of its own, so each can come from a different run; an error at
        // call level ends the whole save at once.
        std::vector<RawRecovery::Saved> saved = raw.save({ref.find}, destination, control, error);
        if (!error.empty()) {
            report.error = error;
            return report;
        }
        for (const RawRecovery::Saved& s : saved) {
            if (s.stopped) {
                // The stopped find was not written, so it counts as unsaved together with every
                // later one: a stop at index 2 of 5 adds 3.
                report.notSaved += which.size() - i;
                feedback.progressPosition(static_cast<int64_t>(which.size()));
                return report;
            }
            if (!s.ok) {
                report.failed.push_back({item, s.error});
                if (s.outputFull) {
                    // Every later find would fail the same way: the save ends here.
                    report.outputFull = true;
                    // The current find is already listed in failed, so only the later ones are
                    // added: a full disk at index 2 of 5 adds 2.
                    report.notSaved += which.size() - i - 1;
                    feedback.progressPosition(static_cast<int64_t>(which.size()));
                    return report;
                }
                continue;
            }
            ++report.saved;
            // Compares the part after the last '/' with the name the item would get; when there is
            // no '/', rfind gives npos, npos + 1 wraps to 0, and the whole path is compared.
            if (s.path.substr(s.path.rfind('/') + 1) != wantedName(item))
                report.renamed.push_back({item, "saved as " + s.path});
            // A saved file can be both renamed and damaged, so it can appear in both lists.
            if (!s.damaged.empty()) report.damaged.push_back({item, s.path + ": " + rangesText(s.damaged)});
        }
    }
    feedback.progressPosition(static_cast<int64_t>(which.size()));
    return report;
}

}  // namespace quenlow::recovery
