#pragma once
// The member page's rules, without widgets: the members in the order they were added (the
// list shows the newest on top, the bottom row is member 0), removing only the newest, the
// offsets each member proposes through the LDM probe and the user may retype, the RAID
// level with its parity layouts, the stripe sizes, and Next, which writes all of it into
// the RAID virtual disk of the recovery context.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quenlow::disk {
struct RecoveryContext;
}

namespace quenlow::recovery {

inline constexpr const char* kTopmostOnlyText = "can delete topmost item only";
inline constexpr const char* kNoLevelOrMembersText = "either radio button not selected or files not in the table.. ";
inline constexpr const char* kObjectLostText = "Object Information Lost..plz go back and then press next..";

class MemberList {
public:
    // Drives (whole disks and raw image files) or VHD files.
    enum class Kind { Drives, VhdFiles };

    // One row of "Selected:": the member's name, its partition offset as shown (typed text
    // is kept as typed and read only on Next) and the ddrescue mapfile of its image ("").
    struct Row {
        std::string name;
        std::string offset;
        std::string mapfile;
    };

    // Replaces the context's RAID virtual disk with a new, empty one.
    MemberList(Kind kind, disk::RecoveryContext& context);
    Kind kind() const { return kind_; }

    // The rows, top first (the newest member first).
    const std::vector<Row>& rows() const { return rows_; }
    // The member names in member order (the virtual disk's memberNames).
    std::vector<std::string> memberNames() const;

    // Adds a drive or image file (drives) or a VHD file with the offset its probe proposes.
    // A source the user may not read is not added: false, with `error` naming it and, for a
    // permission refusal, what to do.
    bool add(const std::string& path, std::string& error);
    // The question to ask before `path` is added again ("" when it is not a member yet): the
    // same disk twice is rarely meant.
    std::string addedAgainQuestion(const std::string& path) const;
    void addMissing();
    // Remove with `selected` the selected row (-1: none): only the top row goes. Returns
    // the message to show, or "".
    std::string remove(int selected);
    // Gives the selected row the offset typed (blanks trimmed; nothing left: no change).
    bool changeOffset(int selected, const std::string& typed);
    // Gives the selected row the GNU ddrescue mapfile of its image (what it does not call
    // copied is read as unreadable); "" takes it away. Returns the message to show when it is
    // refused (a MISSING row, a mapfile that does not parse or is not the member's, naming
    // the line), else "".
    std::string setMapfile(int selected, const std::string& path);

    // RAID level: kNoLevel none chosen yet, 0, 1, 5, 6, 10 or -1 (linear). RAID-5 and RAID-6
    // check layout 3; the others clear and disable the layouts.
    static constexpr int kNoLevel = -2;
    void chooseLevel(int level);
    int level() const { return level_; }
    bool layoutsEnabled() const { return level_ == 5 || level_ == 6; }
    // The levels offered after RAID-0 and RAID-5, with their names: RAID-1, RAID-6, RAID-10
    // and linear.
    static const std::vector<std::pair<int, std::string>>& moreLevels();
    // RAID-10's layouts in mdadm's notation ("n2" chosen at start); only RAID-10 uses it.
    static const std::vector<std::string>& raid10LayoutEntries();
    std::string raid10LayoutText = "n2";
    // 0 none, 1, 2 or 3: "Rotating Parity 0 with Data Restart.", "Rotating Parity N with
    // Data Restart.", "Rotating Parity N with Data Continuation.". Ignored while disabled.
    void chooseLayout(int layout);
    int layout() const { return layout_; }

    // "32", "64", "128", "256", "512"; "128" is chosen at start.
    static const std::vector<std::string>& stripeEntries();
    std::string stripeText = "128";
    // Seconds one read of a member may last before that member is taken for a disk that
    // stopped answering and read as missing (0: wait for ever).
    int readTimeoutSeconds = 60;

    // The texts of the parity layouts, in order 1-3.
    static const std::vector<std::string>& layoutTexts();

    // Next: "" when the virtual disk was set up (names, offsets and mapfiles from the bottom
    // row up, level, layout, stripe), else the message to show and the page stays (also for an
    // offset that is no number).
    std::string next();

    // The array the detection proposes from the members' contents. Applying it fills the
    // level, layout, stripe, member order and offsets of this page.
    struct ArrayProposal {
        int level = -1;
        int layout = 3;
        int64_t stripeSectors = 128;
        std::vector<std::string> memberNames;  // member order
        std::vector<int64_t> offsets;          // per member
        std::string raid10Layout = "n2";       // RAID-10: md's notation
    };
    // Fills the page from a proposal. False when the proposal's stripe is not one the list
    // offers or the counts differ.
    bool applyProposal(const ArrayProposal& proposal);

    // What the array detection reads from the members: a proposal this page can show, or
    // why there is none.
    struct ProposalOutcome {
        bool usable = false;
        ArrayProposal proposal;
        // The proposal in the user's words (level, layout, stripe, members in order with
        // their offsets, the confidence and the notes), or why none can be offered.
        std::string text;
    };
    // Runs the detection over `names` (member order; MISSING placeholders allowed). It
    // reads a bounded sample of each member, which may take seconds on slow disks: call it
    // off the UI thread. The page's own stripe list and three layouts bound what can be
    // shown; a proposal outside them is refused with the command line that opens it.
    static ProposalOutcome propose(const std::vector<std::string>& names, Kind kind);

private:
    Kind kind_;
    disk::RecoveryContext& context_;
    std::vector<Row> rows_;
    int level_ = kNoLevel;
    int layout_ = 0;
};

// A read-only probe of whether `path` can be read; "" when it can, else the reason, with
// what to do when the system refused the permission.
std::string unreadableReason(const std::string& path);

}  // namespace quenlow::recovery
