/*
 * Carries a loading child's findings to the run through one file of NUL-ended fields in a shared
 * temporary directory. The child's side flattens the notes and overwrites any earlier file; the
 * run's side reads the file, removes it and parses the text back. Writer and parser must agree on
 * each kind's word and field count.
 */
#include "dnf/child_notes.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace sorvik {

namespace {

constexpr const char* NOTES_FILE = "/child-notes";

// Each field is ended by a NUL, which none can hold; each note starts with
// its kind: "skipped" ID REASON, or "held" RECORD.
void append_field(std::string& text, const std::string& field) {
    text.append(field).push_back('\0');
}

}  // namespace

std::string child_notes_text(const ChildNotes& notes) {
    std::string text;
    for (const auto& repo : notes.skipped) {
        append_field(text, "skipped");
        append_field(text, repo.id);
        append_field(text, repo.reason);
    }
    for (const auto& record : notes.held) {
        append_field(text, "held");
        append_field(text, record);
    }
    return text;
}

ChildNotes parse_child_notes(const std::string& text) {
    std::vector<std::string> fields;
    // Text after the last NUL is dropped, so a field cut short is not taken: "held", NUL, "abc"
    // yields one field and no note.
    for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos;
         start = end + 1)
        fields.push_back(text.substr(start, end - start));
    ChildNotes notes;
    for (std::size_t i = 0; i < fields.size();) {
        if (fields[i] == "skipped" && i + 2 < fields.size()) {
            notes.skipped.push_back({fields[i + 1], fields[i + 2]});
            i += 3;
        } else if (fields[i] == "held" && i + 1 < fields.size()) {
            notes.held.push_back(fields[i + 1]);
            i += 2;
        } else {
            break;  // not a text of these notes: what came before stands
        }
    }
    return notes;
}

void leave_child_notes(const std::string& temp_dir, const ChildNotes& notes) {
    if (temp_dir.empty()) return;
    std::ofstream out(temp_dir + NOTES_FILE, std::ios::binary | std::ios::trunc);
    out << child_notes_text(notes);
}

ChildNotes take_child_notes(const std::string& temp_dir) {
    if (temp_dir.empty()) return {};
    const std::string path = temp_dir + NOTES_FILE;
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // Removed once read, so a second take finds no notes; a file that cannot be opened reads as
    // empty text, which parses to empty notes.
    unlink(path.c_str());
    return parse_child_notes(text);
}

}  // namespace sorvik
