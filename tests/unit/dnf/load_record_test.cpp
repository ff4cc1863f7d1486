// The load record's text: what a run writes, the next reads back whole; any
// other text (an older format, a line missing or cut) is no record at all.
#include "dnf/load_record.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <utility>

namespace sorvik {
namespace {

// A filled-in record that differs between tests only in the file lists' field, so a failure can be
// traced to that field.
LoadRecord sample(std::string file_lists_needed_for) {
    LoadRecord record;
    record.uses = {"files", "resolving"};
    record.release = "12";
    record.valid_until = 1766050000;
    record.watched = {"/etc/yum.repos.d", "/var/cache/sorvik/solv"};
    // The state holds line feeds of its own, so reading back has to keep a value of several lines
    // whole, down to its last line feed.
    record.state = "/etc/yum.repos.d directory\n/etc/yum.repos.d/web.repo 2049 17 100644 80\n";
    record.file_lists_needed_for = std::move(file_lists_needed_for);
    return record;
}

// Gives parse_load_record the text as a stream; an empty optional means that the text is no
// record.
std::optional<LoadRecord> parse(const std::string& text) {
    std::istringstream in(text);
    return parse_load_record(in);
}

TEST(LoadRecord, ReadsBackWhatWasWritten) {
    // The empty value has to be written in some visible form: a missing field and a bare field
    // name are both refused in the next test, yet the empty string must come back as itself.
    for (const std::string& needed_for :
         {std::string(), std::string(64, 'a'), std::string("0123456789abcdef")}) {
        SCOPED_TRACE(needed_for);
        const LoadRecord written = sample(needed_for);
        const auto read = parse(load_record_text(written));
        // Stops the test here if nothing was read, as the checks below look inside the optional.
        ASSERT_TRUE(read);
        EXPECT_EQ(read->uses, written.uses);
        EXPECT_EQ(read->release, written.release);
        EXPECT_EQ(read->valid_until, written.valid_until);
        EXPECT_EQ(read->watched, written.watched);
        EXPECT_EQ(read->state, written.state);
        EXPECT_EQ(read->file_lists_needed_for, needed_for);
    }
    // NEVER stands in for a time of expiry and has to survive the text form just as an ordinary
    // time does.
    LoadRecord never = sample("");
    never.valid_until = NEVER;
    never.uses = {"reading"};
    EXPECT_EQ(parse(load_record_text(never))->valid_until, NEVER);
    EXPECT_EQ(parse(load_record_text(never))->uses, never.uses);
}

TEST(LoadRecord, AnyOtherTextIsNoRecord) {
    // The broken cases are all but one cut from this one well-formed text, so what makes each of
    // them fail is the edit its label tells of.
    const std::string text = load_record_text(sample(std::string(64, 'f')));
    // The character just before this line feed is the last of the first line; the older format's
    // case puts a "2" in its place.
    const auto first_line_end = text.find('\n');
    const auto field = text.find("file-lists-needed-for ");
    // The end of the field's own line: going on from field_end + 1 drops the line together with
    // its line feed and leaves no blank line behind.
    const auto field_end = text.find('\n', field);
    // If the field were written under another name, the offsets would cut in the wrong places and
    // the cases would prove nothing about it.
    ASSERT_NE(field, std::string::npos);
    struct Case {
        const char* label;
        std::string text;
    } cases[] = {
        {"empty", ""},
        // Written by an older build: without the file lists' field, whose
        // absence would otherwise read as "not needed".
        {"an older format", text.substr(0, first_line_end - 1) + "2" +
                                text.substr(first_line_end, field - first_line_end) +
                                text.substr(field_end + 1)},
        {"the field missing", text.substr(0, field) + text.substr(field_end + 1)},
        {"the field empty",
         text.substr(0, field) + "file-lists-needed-for \n" + text.substr(field_end + 1)},
        {"cut before the state", text.substr(0, text.find("state\n"))},
        {"a stray line among the watched",
         text.substr(0, field_end + 1) + "stray\n" + text.substr(field_end + 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(parse(c.text));
    }
}

// A run's own writing in the solv cache leaves the rest of the record's
// proof as it was; anything else changed is not the run's to take in.
TEST(LoadRecord, ChangedOnlyInsideTheSolvCache) {
    // Given without a slash at the end. The match must still stop at a folder boundary, or
    // /var/cache/sorvik/solvx would pass as inside.
    const std::string solv = "/var/cache/sorvik/solv";
    // One line for each path, the last one ended too, so that a case can add a path by appending a
    // line. A rewritten file shows as a changed line for the same path, as web.solv does when it
    // goes from "20 100644 900" to "21 100644 950".
    const std::string then =
        "/etc/yum.repos.d directory\n/etc/yum.repos.d/web.repo 2049 17 100644 80\n"
        "/var/cache/sorvik/solv directory\n/var/cache/sorvik/solv/web.solv 2049 20 100644 900\n";
    struct Case {
        const char* name;
        std::string now;
        bool inside;
    };
    const Case cases[] = {
        {"unchanged", then, true},
        {"a solv file rewritten",
         "/etc/yum.repos.d directory\n/etc/yum.repos.d/web.repo 2049 17 100644 80\n"
         "/var/cache/sorvik/solv directory\n/var/cache/sorvik/solv/web.solv 2049 21 100644 950\n",
         true},
        {"the file lists' cache added",
         then + "/var/cache/sorvik/solv/web-filenames.solvx 2049 22 100644 4000\n", true},
        {"a repository definition changed too",
         "/etc/yum.repos.d directory\n/etc/yum.repos.d/web.repo 2049 17 100644 81\n"
         "/var/cache/sorvik/solv directory\n/var/cache/sorvik/solv/web.solv 2049 21 100644 950\n",
         false},
        {"a repository definition added", then + "/etc/yum.repos.d/new.repo 2049 30 100644 60\n",
         false},
        {"a sibling folder whose name starts alike",
         then + "/var/cache/sorvik/solvx/web.solv 2049 23 100644 1\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One change outside the folder is enough for false, even when there are others inside it.
        EXPECT_EQ(changed_only_inside(then, c.now, solv), c.inside);
    }
}

}  // namespace
}  // namespace sorvik
