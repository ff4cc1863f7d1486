// dnf's configuration syntax. The INI reading follows libdnf's own parser
// rule for rule (its quirks included: a comment starts only in the first
// column, an indented line continues the value above it), so that a file
// dnf reads one way is never read another way here.
#include "common/dnf_conf_syntax.h"

#include <algorithm>
#include <cctype>

namespace sorvik {
namespace {

// Reads INI text and splits option values into words, booleans and lists drawn from files.
// read_ini_section drives IniReader item by item, gathers one section's values and turns a thrown
// Failure into a returned error. Continuation lines are joined to their value with line feeds,
// which the list functions then take as separators. resolve_glob_list cuts the value itself and
// hands list_words the lines of the files that a glob: entry names.
constexpr std::string_view BLANKS = " \t\r";

// libdnf's IniParser, one item at a time.
class IniReader {
  public:
    enum class Item { Section, KeyValue, Other, End };

    // Keeps a view, so the text must outlive the reader.
    explicit IniReader(std::string_view text) : text_(text) {}

    // A key's value is complete only when a later line, or the end of the text, shows that it does
    // not continue. That later line stays in line_ with line_ready_ set, and the following call
    // starts from it.
    Item next() {
        bool in_value = false;  // a key's value is being read
        while (line_ready_ || !at_end_) {
            if (!line_ready_) take_line();
            if (line_number_ == 1 && line_.size() >= 3 && line_.compare(0, 3, "\xEF\xBB\xBF") == 0)
                line_.erase(0, 3);  // a byte order mark
            // An empty line ends a value, while a line of blanks continues it. A comment ends it
            // too, so an indented line after the comment is an illegal continuation; an indented
            // '#' is value text.
            if (line_.empty() || line_[0] == '#' || line_[0] == ';') {
                if (in_value) return finish_value();  // the line is read again
                line_ready_ = false;
                // Text ending in a line feed yields one last empty line, which is the end and not
                // an item.
                return line_.empty() && at_end_ ? Item::End : Item::Other;
            }
            const std::size_t start = line_.find_first_not_of(BLANKS);
            if (start == std::string::npos) {
                line_ready_ = false;
                if (!in_value) return Item::Other;
                value_ += '\n';  // a blank line inside a value
                continue;
            }
            const std::size_t end = line_.find_last_not_of(BLANKS);
            // A '[' ends the value even when indented, so no continuation line can begin with one.
            if (in_value && (start == 0 || line_[start] == '[')) return finish_value();
            if (line_[start] == '[') return read_section(start + 1, end);
            // read_section refuses empty names, so an empty section_ means that no header has come
            // yet.
            if (section_.empty()) throw_error("missing section header");
            line_ready_ = false;
            if (start > 0) {
                if (!in_value) throw_error("illegal continuation line");
                value_ += '\n' + line_.substr(start, end - start + 1);
                continue;
            }
            // With this refused, a '=' found below is at index 1 or later, so equals - 1 cannot
            // wrap and key_end is always found.
            if (line_[start] == '=') throw_error("missing key");
            const std::size_t equals = line_.find('=');
            if (equals == std::string::npos) throw_error("missing '='");
            const std::size_t key_end = line_.find_last_not_of(" \t", equals - 1);
            // For "a=\r", value_start is 2 and end is 1, so the length is 0 and the value empty.
            // For "a= \r", value_start is 3, the length wraps round to the largest size, and
            // substr gives the rest, "\r".
            const std::size_t value_start = line_.find_first_not_of(" \t", equals + 1);
            key_ = line_.substr(start, key_end - start + 1);
            // (libdnf's arithmetic, kept: a value of blanks ending in '\r'
            // is that '\r'.)
            value_ = value_start == std::string::npos
                         ? std::string()
                         : line_.substr(value_start, end - value_start + 1);
            in_value = true;
        }
        if (!in_value) return Item::End;
        return finish_value();
    }

    const std::string& section() const { return section_; }
    const std::string& key() const { return key_; }
    const std::string& value() const { return value_; }

    struct Failure {
        IniSyntaxError error;
    };

  private:
    void take_line() {
        const std::size_t feed = text_.find('\n', offset_);
        if (feed == std::string_view::npos) {
            line_ = std::string(text_.substr(offset_));
            offset_ = text_.size();
            at_end_ = true;
        } else {
            line_ = std::string(text_.substr(offset_, feed - offset_));
            offset_ = feed + 1;
        }
        ++line_number_;
        line_ready_ = true;
    }

    // Trailing line feeds go before the quotes are compared, so blank lines after a quoted value
    // do not hide its closing quote. One matching pair is removed; a lone quote character stays.
    Item finish_value() {
        const std::size_t last = value_.find_last_not_of('\n');
        if (last != std::string::npos) value_.resize(last + 1);
        if (value_.size() > 1 && value_.front() == value_.back() &&
            (value_.front() == '"' || value_.front() == '\''))
            value_ = value_.substr(1, value_.size() - 2);
        return Item::KeyValue;
    }

    // `start` is just after the '[' and `end` is the line's last character that is not blank. With
    // "[a]x", close is 2 and end is 3, so the loop checks nothing and the line passes; "[a]xy"
    // fails at the 'x'.
    Item read_section(std::size_t start, std::size_t end) {
        const std::size_t close = line_.find(']', start);
        if (close == std::string::npos) throw_error("missing ']'");
        if (close == start) throw_error("empty section name");
        // As libdnf checks it: up to, not including, the line's last
        // character that is not blank.
        for (std::size_t at = close + 1; at < end; ++at) {
            const char c = line_[at];
            if (c == '#' || c == ';') break;
            if (c != ' ' && c != '\t' && c != '\r') throw_error("text after section");
        }
        section_ = line_.substr(start, close - start);
        line_ready_ = false;
        return Item::Section;
    }

    [[noreturn]] void throw_error(const char* what) const { throw Failure{{line_number_, what}}; }

    std::string_view text_;
    std::size_t offset_ = 0;
    bool at_end_ = false;
    // Set while line_ holds a line not yet consumed; clearing it makes next() take another.
    bool line_ready_ = false;
    std::size_t line_number_ = 0;
    std::string line_, section_, key_, value_;
};

}  // namespace

// Sections of the same name are merged, and a key given again replaces its earlier value. A syntax
// error in any section discards what was gathered.
std::variant<IniSection, IniSyntaxError> read_ini_section(std::string_view text,
                                                          std::string_view section) {
    IniSection wanted;
    IniReader reader(text);
    try {
        for (auto item = reader.next(); item != IniReader::Item::End; item = reader.next()) {
            if (reader.section() != section) continue;
            if (item == IniReader::Item::Section) wanted.present = true;
            if (item == IniReader::Item::KeyValue) wanted.values[reader.key()] = reader.value();
        }
    } catch (const IniReader::Failure& failure) {
        return failure.error;
    }
    return wanted;
}

// "a , b" gives "a" and "b", but "a,,b" gives an empty word between them, and so does a leading
// comma. A separator at the very end adds none.
std::vector<std::string> list_words(std::string_view value) {
    // libdnf's OptionStringList::fromString, step for step: a comma after
    // spaces, or a line feed after a separator, ends no extra word.
    std::vector<std::string> words;
    std::size_t start = value.find_first_not_of(' ');
    while (start != std::string_view::npos && start < value.size()) {
        std::size_t end = value.find_first_of(" ,\n", start);
        if (end == std::string_view::npos) {
            words.emplace_back(value.substr(start));
            break;
        }
        words.emplace_back(value.substr(start, end - start));
        start = value.find_first_not_of(' ', end + 1);
        if (start != std::string_view::npos && value[start] == ',' && value[end] == ' ') {
            end = start;
            start = value.find_first_not_of(' ', start + 1);
        }
        if (start != std::string_view::npos && value[start] == '\n' &&
            (value[end] == ' ' || value[end] == ','))
            start = value.find_first_not_of(' ', start + 1);
    }
    return words;
}

// The whole value must match, in any case: " yes" with its space is neither true nor false and
// gives nullopt.
std::optional<bool> bool_value(std::string_view value) {
    std::string lower(value);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* word : {"0", "no", "false", "off"})
        if (lower == word) return false;
    for (const char* word : {"1", "yes", "true", "on"})
        if (lower == word) return true;
    return std::nullopt;
}

std::variant<std::vector<ListedWord>, ListError> resolve_glob_list(std::string_view value,
                                                                   const FileSource& files) {
    std::vector<ListedWord> words;
    // The value's entries lie between spaces, commas and line feeds; each
    // glob: entry is replaced by its files' lines, each of which is a list
    // of its own.
    std::size_t start = 0;
    while (start < value.size()) {
        const std::size_t end = std::min(value.find_first_of(" ,\n", start), value.size());
        const std::string_view entry = value.substr(start, end - start);
        start = end + 1;
        if (entry.substr(0, 5) != "glob:") {
            // Words written in the value itself carry an empty path; those from a file carry that
            // file's path.
            if (!entry.empty()) words.push_back({std::string(entry), {}});
            continue;
        }
        const std::string pattern(entry.substr(5));
        if (pattern.empty()) continue;
        if (pattern.front() != '/') return ListError{"glob:" + pattern, "not an absolute path"};
        std::vector<std::string> paths = files.expand(pattern);
        // Makes the order of the words independent of the order in which expand returns the paths.
        std::sort(paths.begin(), paths.end());
        for (const std::string& path : paths) {
            if (path.empty() || path.back() == '/') continue;  // a directory
            const FileText file = files.read(path);
            // One unreadable file fails the whole list, and the words gathered so far are dropped.
            if (!file.text) return ListError{path, file.error};
            std::string_view rest = *file.text;
            while (!rest.empty()) {
                const std::size_t feed = std::min(rest.find('\n'), rest.size());
                const std::string_view line = rest.substr(0, feed);
                // The last line may lack a line feed; feed + 1 would then pass the end, which
                // remove_prefix does not allow.
                rest.remove_prefix(std::min(feed + 1, rest.size()));
                const std::size_t first = line.find_first_not_of(BLANKS);
                // Unlike in the INI text, a '#' after blanks starts a comment here, and a ';' does
                // not.
                if (first == std::string_view::npos || line[first] == '#') continue;
                const std::size_t last = line.find_last_not_of(BLANKS);
                // A glob: word inside a file is kept as it stands, not expanded again.
                for (std::string& word : list_words(line.substr(first, last - first + 1)))
                    if (!word.empty()) words.push_back({std::move(word), path});
            }
        }
    }
    return words;
}

}  // namespace sorvik
