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

LoadRecord sample(std::string file_lists_needed_for) {
    LoadRecord record;
    record.uses = {"files", "resolving"};
    record.release = "12";
    record.valid_until = 1766050000;
    record.watched = {"/etc/yum.repos.d", "/var/cache/sorvik/solv"};
    record.state = "/etc/yum.repos.d directory\n/etc/yum.repos.d/web.repo 2049 17 100644 80\n";
    record.file_lists_needed_for = std::move(file_lists_needed_for);
    return record;
}

std::optional<LoadRecord> parse(const std::string& text) {
    std::istringstream in(text);
    return parse_load_record(in);
}

TEST(LoadRecord, ReadsBackWhatWasWritten) {
    for (const std::string& needed_for :
         {std::string(), std::string(64, 'a'), std::string("0123456789abcdef")}) {
        SCOPED_TRACE(needed_for);
        const LoadRecord written = sample(needed_for);
        const auto read = parse(load_record_text(written));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->uses, written.uses);
        EXPECT_EQ(read->release, written.release);
        EXPECT_EQ(read->valid_until, written.valid_until);
        EXPECT_EQ(read->watched, written.watched);
        EXPECT_EQ(read->state, written.state);
        EXPECT_EQ(read->file_lists_needed_for, needed_for);
    }
    LoadRecord never = sample("");
    never.valid_until = NEVER;
    never.uses = {"reading"};
    EXPECT_EQ(parse(load_record_text(never))->valid_until, NEVER);
    EXPECT_EQ(parse(load_record_text(never))->uses, never.uses);
}

TEST(LoadRecord, AnyOtherTextIsNoRecord) {
    const std::string text = load_record_text(sample(std::string(64, 'f')));
    const auto first_line_end = text.find('\n');
    const auto field = text.find("file-lists-needed-for ");
    const auto field_end = text.find('\n', field);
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

}  // namespace
}  // namespace sorvik
