/*
 * Checks the passing on of a child's output line by line. LineRelay takes text in arbitrary
 * pieces, holds the open line, and gives finished lines to a sink after renaming the handed path
 * and, in one form, decoding UTF-8. held_line_cut decides where a line too long to hold may be
 * split, and PipeRelay feeds two such relays from pipes. The sinks here collect into memory, so
 * tests can look both at the pieces and at the joined text.
 */
#include "common/output_relay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using sorvik::HELD_LIMIT;
using sorvik::LineRelay;
using sorvik::TextForm;

// Each piece a relay passed on.
struct Pieces {
    std::vector<std::string> got;
    // The sink keeps a pointer to this object, so Pieces has to outlive the relay and must not be
    // moved. The text is copied because the view is used only during the call.
    sorvik::LineSink sink() {
        return [this](std::string_view text) { got.emplace_back(text); };
    }
    std::string joined() const {
        std::string all;
        for (const std::string& piece : got) all += piece;
        return all;
    }
};

TEST(LineRelay, PassesOnWholeLinesAndHoldsAnOpenOne) {
    Pieces pieces;
    LineRelay relay(pieces.sink(), std::nullopt, TextForm::AsWritten);
    relay.take("one\ntw");
    EXPECT_EQ(pieces.got, (std::vector<std::string>{"one\n"}));
    // Two lines finished by one piece go on together as a single piece; the open third line is
    // held until its line feed comes.
    relay.take("o\nthree\nUpdating icon cache... ");
    EXPECT_EQ(pieces.got, (std::vector<std::string>{"one\n", "two\nthree\n"}));
    relay.take("done\n");
    EXPECT_EQ(pieces.joined(), "one\ntwo\nthree\nUpdating icon cache... done\n");
    // Nothing open: ending adds nothing.
    relay.end_line();
    EXPECT_EQ(pieces.joined(), "one\ntwo\nthree\nUpdating icon cache... done\n");
}

TEST(LineRelay, EndsALineLeftOpen) {
    Pieces pieces;
    LineRelay relay(pieces.sink(), std::nullopt, TextForm::AsWritten);
    relay.take("Updating icon cache... ");
    EXPECT_TRUE(pieces.got.empty());
    relay.end_line();
    // The second call finds nothing open and must not add another line feed.
    relay.end_line();
    EXPECT_EQ(pieces.joined(), "Updating icon cache... \n");
}

TEST(LineRelay, RenamesTheHandedPathInEveryPiece) {
    Pieces pieces;
    LineRelay relay(pieces.sink(), sorvik::PathShown{"/proc/self/fd/7", "/srv/a b.rpm"},
                    TextForm::AsWritten);
    relay.take("warning: /proc/se");
    // The path arrives split over two pieces and is still renamed. The start of a path that is
    // never completed goes out as it was written once the line is ended.
    relay.take("lf/fd/7: NOKEY\n/proc/self/fd/");
    relay.end_line();
    EXPECT_EQ(pieces.joined(), "warning: /srv/a b.rpm: NOKEY\n/proc/self/fd/\n");
}

TEST(LineRelay, DecodesUtf8LinesAsTheyGoOn) {
    Pieces pieces;
    LineRelay relay(pieces.sink(), std::nullopt, TextForm::Utf8Lines);
    // CR LF counts as one line end and a lone CR as another; \377 can't occur in UTF-8 and becomes
    // U+FFFD. The final \303 is only the first byte of é, so it waits for the \251 of the next
    // piece.
    relay.take("a\r\nb\rc\377\n\303");
    relay.take("\251\n");
    EXPECT_EQ(pieces.joined(),
              "a\nb\nc\xEF\xBF\xBD\n"
              "\xC3\xA9\n");
}

TEST(LineRelay, PassesOnALineTooLongToHoldInPiecesThatSplitNothing) {
    // A line without end: what is held never passes the limit by much, and
    // the pieces, decoded one by one, make the text decoded whole.
    const std::string unit = "\xC3\xA9-/proc/self/fd/7-\r\n";
    std::string text;
    while (text.size() < 5 * HELD_LIMIT) text += unit.substr(0, unit.size() - 1);  // no LF
    text += "\n";
    Pieces pieces;
    LineRelay relay(pieces.sink(), sorvik::PathShown{"/proc/self/fd/7", "P"}, TextForm::Utf8Lines);
    // One repeat is 20 bytes, so each piece of 1000 ends just after a CR, where the relay can't
    // know yet whether an LF follows.
    for (std::size_t at = 0; at < text.size(); at += 1000) relay.take(text.substr(at, 1000));
    relay.end_line();
    // Several pieces show that text went on before the only LF, at the very end.
    EXPECT_GT(pieces.got.size(), 3u);
    std::string expected;
    // One expected line for each 20-byte repeat; the last CR and the closing LF make a single line
    // end.
    for (std::size_t at = 0; at + unit.size() - 1 <= text.size() - 1; at += unit.size() - 1)
        expected += "\xC3\xA9-P-\n";
    EXPECT_EQ(pieces.joined(), expected);
}

TEST(HeldLineCut, KeepsSequencesCrLfAndThePathWhole) {
    struct Case {
        std::string held;
        std::string keep_whole;
        std::size_t cut;
    };
    // The cut is how many bytes may go on. With nothing in the way four stay held: 8 bytes are cut
    // at 4, 11 at 7. Otherwise it moves back: 4 would split é, so 3; in the 9 bytes with CR LF, 5
    // would part the two, so 4.
    const Case cases[] = {
        {"abcdefgh", "", 4},
        {"ab", "", 0},                         // too short to cut at all
        {"abc\xC3\xA9xyz", "", 3},             // not inside é (C3 A9)
        {"abcd\r\nxyz", "", 4},                // not between CR and LF
        {"abcdefgh/proc/s", "/proc/self", 8},  // a start of the path stays
        {"abcdefghijk", "/proc/self", 7},
        {"ab/proc/self-\r", "/proc/self", 2},  // nor a whole one
    };
    for (const Case& c : cases)
        EXPECT_EQ(sorvik::held_line_cut(c.held, c.keep_whole), c.cut) << c.held;
}

// A writer's two pipes.
struct Pipes {
    int out[2], err[2];
    // EXPECT, as ASSERT returns from the function and can't be used in a constructor. Nothing here
    // closes the descriptors: the relay takes the read ends, the test closes the write ends.
    Pipes() {
        EXPECT_EQ(pipe(out), 0);
        EXPECT_EQ(pipe(err), 0);
    }
};

TEST(PipeRelay, PassesOnWhatWasWrittenBeforeSorviksOwnLine) {
    Pipes pipes;
    std::string shown;
    // Both streams append to one string, so the check below also sees their order.
    auto to_shown = [&shown](std::string_view text) { shown.append(text); };
    sorvik::PipeRelay relay(sorvik::UniqueFd(pipes.out[0]), sorvik::UniqueFd(pipes.err[0]),
                            LineRelay(to_shown, std::nullopt, TextForm::AsWritten),
                            LineRelay(to_shown, std::nullopt, TextForm::AsWritten));
    ASSERT_EQ(write(pipes.out[1], "whole\nUpdating icon cache... ", 29), 29);
    ASSERT_EQ(write(pipes.err[1], "warn\n", 5), 5);
    // What waits in both pipes goes out first and the open line is ended; only then does the
    // callback add its own line, which would otherwise land behind "cache... ".
    relay.before_own_output([&shown] { shown += "Installing x (2/2)\n"; });
    EXPECT_EQ(shown, "whole\nUpdating icon cache... \nwarn\nInstalling x (2/2)\n");
    // With the write ends closed, run() finds the end of both pipes instead of waiting for more.
    close(pipes.out[1]);
    close(pipes.err[1]);
    EXPECT_TRUE(relay.run([] { return true; }));
}

}  // namespace
