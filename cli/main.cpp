// quenlow: the command line of the RAID recovery tool.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <CLI/CLI.hpp>

#include "cli/CliContext.h"
#include "cli/Command.h"
#include "cli/DfxmlReport.h"

namespace {

// Whatever the command made of its work, a listing that did not reach standard output
// (a full disk, a closed pipe) is a failure.
int checkedExit(quenlow::cli::CliContext& context, int status) {
    // Flushing the C++ stream first pushes its buffered text down to stdio, so the fflush and
    // ferror check below sees every write the command made; a failed stream state counts as a
    // failure too.
    std::cout.flush();
    bool failed = !std::cout;
    // errno is cleared so that a value left from earlier work is not reported as the cause; when
    // fflush sets none, the message carries no reason.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) failed = true;
    // Success keeps the command's own status; any write failure replaces it with kExitFailed, even
    // a usage status.
    if (!failed) return status;
    int error = errno;
    context.error(std::string("cannot write to standard output") + (error != 0 ? ": " + std::string(std::strerror(error)) : ""));
    return quenlow::cli::kExitFailed;
}

// The same text, or the same whole number however written ("5", "05").
bool sameValue(const std::string& a, const std::string& b) {
    // Equal texts match at once; otherwise both must parse whole as integers: "5" and "05" both
    // give 5, while "5x" leaves endA short of the end and "abc" fails to parse, so neither matches
    // anything but itself.
    if (a == b) return true;
    long long x = 0, y = 0;
    const auto [endA, errA] = std::from_chars(a.data(), a.data() + a.size(), x);
    const auto [endB, errB] = std::from_chars(b.data(), b.data() + b.size(), y);
    return errA == std::errc() && errB == std::errc() && endA == a.data() + a.size() &&
           endB == b.data() + b.size() && x == y;
}

// The array's options may stand before the command or after it (and so be given twice): the
// same value twice is one choice, two different values are refused before anything runs.
void refuseDifferingValues(CLI::App& app, const std::vector<CLI::Option*>& options) {
    // TakeLast keeps CLI11 from refusing a repeated option outright and leaves the comparison
    // below to decide; when all values agree, the last one is stored.
    for (CLI::Option* option : options) option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Runs once parsing is complete, before any subcommand callback, so a conflict throws
    // ValidationError out of app.parse and no command runs.
    app.parse_complete_callback([options] {
        for (const CLI::Option* option : options) {
            const auto& given = option->results();
            // Every value is compared with the first: -s 64 then -s 064 passes, while -s 64 then
            // -s 128 is refused.
            for (const std::string& value : given)
                if (!sameValue(value, given.front()))
                    throw CLI::ValidationError(option->get_name(), "given twice with different values (" + given.front() +
                                                                       " and " + value + "); give it once");
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quenlow::cli;
    CliContext context;
    // The recovery layer reports through the same feedback object the commands use, so its
    // messages and progress share one channel.
    context.recovery.feedback = &context.feedback;
    rememberCommandLine(argc, argv);

    CLI::App app{"Quenlow RAID Recovery: assemble a broken RAID array read-only and recover its files."};
    app.name("quenlow");
    app.require_subcommand(1);
    // fallthrough lets the array options stand after the subcommand name too, which is why
    // refuseDifferingValues has to handle values given twice.
    app.fallthrough();
    auto& a = context.array;
    app.add_option("-m,--member", a.members,
                   "a member in array order: a drive or an image (raw, split raw, VHD, VHDX, VMDK, QCOW or EWF, told by its "
                   "content); MISSING for one that is gone; repeatable")
        ->expected(1)
        ->take_all();
    CLI::Option* vhd = app.add_flag("--vhd", a.vhd, "the members are VHD files (each member's format is told by its content anyway)");
    const std::vector<CLI::Option*> geometry{
        app.add_option("-l,--level", a.levelText, "RAID level: 0, 1, 5, 6, 10 or linear"),
        app.add_option("--layout", a.layoutText,
                       "RAID-5/6 parity layout: 1, 2, 3 or 4 (default 3); RAID-10: n2, n3, f2 or o2 (default n2)"),
        app.add_option("-s,--stripe", a.stripe, "stripe unit in sectors")->capture_default_str()->check(wholeNumber()),
        app.add_option("-o,--offsets", a.offsets,
                       "per-member start offsets in sectors, comma-separated (default: each member's probed offset)")};
    refuseDifferingValues(app, geometry);
    CLI::Option* automatic = app.add_flag(
        "--auto", a.autoAssemble,
        "instead of -l, --layout, -s and -o: the members are the disks of a set (any order), assembled from the "
        "metadata they carry: md arrays on the disks and in their partitions, IMSM and DDF sets; volumes are "
        "numbered over every disk and array");
    // --auto assembles from metadata, so it excludes every geometry option, --vhd and, below,
    // --mapfile; CLI11 refuses such a combination while parsing.
    for (CLI::Option* option : geometry) automatic->excludes(option);
    automatic->excludes(vhd);
    app.set_version_flag("--version", "quenlow " QUENLOW_VERSION);
    app.add_option("--mapfile", a.mapfiles,
                   "INDEX=FILE: the GNU ddrescue mapfile of member INDEX's image (0-based, array order); what it "
                   "does not call copied is read as unreadable sectors; repeatable")
        ->expected(1)
        ->take_all();
    app.add_option("--read-timeout", a.readTimeout,
                   "SECONDS one read of a member may last before that member is taken for a disk that stopped "
                   "answering and read as MISSING from then on; 0 waits for ever")
        ->capture_default_str();
    automatic->excludes(app.get_option("--mapfile"));

    auto& registry = commandRegistry();
    // Sorting by each entry's order value fixes the order in which subcommands are set up and
    // listed; stable_sort keeps entries with equal values in the order they were registered.
    std::stable_sort(registry.begin(), registry.end(),
                     [](const CommandEntry& x, const CommandEntry& y) { return x.order < y.order; });
    for (auto& entry : registry) entry.setup(app, context);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return checkedExit(context, app.exit(e));
    } catch (const CLI::CallForAllHelp& e) {
        return checkedExit(context, app.exit(e));
    } catch (const CLI::CallForVersion& e) {
        return checkedExit(context, app.exit(e));
    } catch (const CLI::ParseError& e) {
        // A word where the command belongs is an unknown command, not a missing one.
        const auto extra = app.remaining();
        // This applies only when no subcommand was recognised and the first leftover word is not
        // an option. For example, "quenlow -m a.img frobnicate" names frobnicate as unknown and
        // lists the commands; other parse errors fall through to CLI11's own message.
        if (app.get_subcommands().empty() && !extra.empty() && !extra.front().empty() && extra.front()[0] != '-') {
            std::string names;
            for (const auto* sub : app.get_subcommands([](const CLI::App*) { return true; }))
                names += (names.empty() ? "" : ", ") + sub->get_name();
            std::cerr << "quenlow: unknown command '" << extra.front() << "'; the commands are: " << names << '\n';
            return kExitUsage;
        }
        // app.exit prints CLI11's error text; the usage status survives only if standard output
        // could still be written.
        app.exit(e);
        return checkedExit(context, kExitUsage);
    } catch (const std::exception& e) {
        context.error(e.what());
        return checkedExit(context, kExitFailed);
    }
    // After a normal run, the member read report is printed and any progress line is finished
    // before the final check of standard output.
    context.reportMemberReads();
    context.feedback.finishProgress();
    return checkedExit(context, context.exitStatus);
}
