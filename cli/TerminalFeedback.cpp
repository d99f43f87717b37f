/*
 * Shows progress, messages and yes/no questions on standard error, and counts Ctrl-C presses so
 * that long work can stop. It keeps a status text and a progress position. When standard error is
 * a terminal and quiet is off, each change of the tenth of a percent redraws one line in place.
 * finishProgress clears that line before any message or question is printed, so the two never
 * share a line. A question is answered by --yes, by no when standard input is not a terminal, or
 * by what the user types.
 */
#include "cli/TerminalFeedback.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <unistd.h>

#include "cli/TerminalPhrases.h"
#include "cli/TerminalText.h"
#include "disk/MemberHealth.h"

namespace quenlow::cli {

namespace {

// Counts SIGINT deliveries; atomic because the handler writes it while the work reads it through
// interruptRequested.
std::atomic<int> interrupts{0};

void onInterrupt(int) {
    // A member read that hangs must not hold the program: the reads' waits end.
    disk::stopWaitingForStuckReads();
    // fetch_add returns the count before this press: 0 on the first press, 1 or more on every
    // later one.
    if (interrupts.fetch_add(1) >= 1) {
        // Second Ctrl-C: leave at once.
        std::signal(SIGINT, SIG_DFL);
        // With the default action restored, raising SIGINT again ends the process as an unhandled
        // Ctrl-C would.
        std::raise(SIGINT);
    }
}

}  // namespace

void installInterruptHandler() { std::signal(SIGINT, onInterrupt); }

bool interruptRequested() { return interrupts.load() > 0; }

// Progress lines are drawn only when standard error is a terminal; output piped to a file gets
// messages and questions but no redrawn line.
TerminalFeedback::TerminalFeedback() : interactive_(::isatty(STDERR_FILENO) == 1) {}

void TerminalFeedback::status(const std::string& text) {
    status_ = text;
    if (interactive_ && !quiet_) redraw();
}

// Details are dropped on the terminal.
void TerminalFeedback::detail(const std::string&) {}

void TerminalFeedback::progressRange(int64_t low, int64_t high) {
    low_ = low;
    high_ = high;
    // -1 differs from the permille of any position inside the range, so the first such position
    // after a new range redraws.
    lastPermille_ = -1;
}

void TerminalFeedback::progressPosition(int64_t position) {
    pos_ = position;
    if (!interactive_ || quiet_) return;
    // Redraws only when the thousandth changes: with the range 0..2,000,000 that is once every
    // 2,000 positions, not at every call. An empty or inverted range counts as 0.
    int permille = high_ > low_ ? static_cast<int>((pos_ - low_) * 1000 / (high_ - low_)) : 0;
    if (permille != lastPermille_) {
        lastPermille_ = permille;
        redraw();
    }
}

void TerminalFeedback::redraw() {
    int permille = high_ > low_ ? static_cast<int>((pos_ - low_) * 1000 / (high_ - low_)) : 0;
    // Clamped so that a position outside the range still prints between 0.0% and 100.0%.
    permille = std::max(0, std::min(1000, permille));
    std::string line = fitColumns(terminalStatus(status_), 60);
    // \r returns to column 0 and ESC[K erases the rest of the line, so a shorter status leaves no
    // tail of the longer one; permille 537 prints as "[ 53.7%]".
    std::fprintf(stderr, "\r\033[K[%3d.%d%%] %s", permille / 10, permille % 10, line.c_str());
    std::fflush(stderr);
    lineShown_ = true;
}

void TerminalFeedback::finishProgress() {
    if (lineShown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        lineShown_ = false;
    }
}

void TerminalFeedback::message(const std::string& text) {
    std::string shown = terminalMessage(text);
    // A text whose terminal phrase is empty is not shown, and the progress line is left standing.
    if (shown.empty()) return;
    finishProgress();
    std::cerr << terminalText(shown) << '\n';
}

bool TerminalFeedback::ask(const std::string& question) {
    finishProgress();
    // The question is reworded with the output folder first, then escaped for the terminal.
    std::string shown = terminalText(terminalQuestion(question, outputFolder_));
    if (assumeYes_) {
        std::cerr << shown << " yes (--yes)\n";
        return true;
    }
    if (::isatty(STDIN_FILENO) != 1) {
        std::cerr << shown << " no: there is no terminal to answer on (--yes answers yes)\n";
        return false;
    }
    std::cerr << shown << " [y/N] " << std::flush;
    std::string answer;
    // End of input or a read error counts as no; only an answer starting with y or Y counts as
    // yes.
    if (!std::getline(std::cin, answer)) return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

}  // namespace quenlow::cli
