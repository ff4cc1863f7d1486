/*
 * Checks that notes written by child_notes_text come back equal from parse_child_notes, and that
 * parsing stops at the first record it cannot take whole.
 */
#include "dnf/child_notes.h"

#include <gtest/gtest.h>

namespace sorvik {
namespace {

TEST(ChildNotes, TextKeepsEveryFieldWhole) {
    ChildNotes notes;
    notes.skipped = {{"broken", "cannot update repo 'broken':\nCurl error (7)\tagain"},
                     {"empty-reason", ""}};
    notes.held = {"timeout=600 for repository web is more than ...", "minrate=0 ..."};
    EXPECT_EQ(parse_child_notes(child_notes_text(notes)), notes);
    EXPECT_EQ(parse_child_notes(""), ChildNotes{});
}

TEST(ChildNotes, WhatIsNotTheirTextEndsThem) {
    ChildNotes notes;
    notes.held = {"a record"};
    const std::string text = child_notes_text(notes);
    // Cut short or followed by what is not a note: what came whole stands.
    EXPECT_EQ(parse_child_notes(text + std::string("skipped\0only-an-id\0", 19)), notes);
    // The length is given because the literal holds NUL bytes: 5 + 1 + 1 + 1 = 8.
    EXPECT_EQ(parse_child_notes(text + std::string("other\0x\0", 8)), notes);
    // No NUL ends the value, so the record is dropped.
    EXPECT_EQ(parse_child_notes(std::string("held\0no end", 11)), ChildNotes{});
}

}  // namespace
}  // namespace sorvik
