#include "dnf/resolver_problems.h"

#include <libintl.h>

#include <cctype>
#include <optional>
#include <string_view>
#include <utility>

namespace sorvik {
namespace {

// One of the library's sentences with its values left out: the literal
// text before, between and after them (one piece more than values).
struct Sentence {
    std::vector<std::string> pieces;
};

// The sentence of a printf format: its conversions (%s, %d, %1$i, ...) are
// the values; "%%" is a percent sign.
Sentence sentence_of(std::string_view format) {
    Sentence sentence{{""}};
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            sentence.pieces.back() += format[i];
            continue;
        }
        if (format[i + 1] == '%') {
            sentence.pieces.back() += '%';
            ++i;
            continue;
        }
        // A conversion: an optional argument number and '$', then its letter.
        std::size_t end = i + 1;
        while (end < format.size() &&
               (std::isdigit(static_cast<unsigned char>(format[end])) || format[end] == '$'))
            ++end;
        i = end;  // the conversion's letter
        sentence.pieces.emplace_back();
    }
    return sentence;
}

// Whether the rest of `line`, from `from` on, is the pieces from `piece`
// on with values between them, each piece at its first place that lets the
// rest match; `last_value` gets where the last value starts.
bool match_from(const std::vector<std::string>& pieces, std::size_t piece, std::string_view line,
                std::size_t from, std::size_t& last_value) {
    const std::string& text = pieces[piece];
    if (piece + 1 == pieces.size()) {
        // The last piece ends the line.
        if (line.size() < from + text.size() || !line.ends_with(text)) return false;
        last_value = from;
        return true;
    }
    for (std::size_t at = line.find(text, from); at != std::string_view::npos;
         at = line.find(text, at + 1))
        if (match_from(pieces, piece + 1, line, at + text.size(), last_value)) return true;
    return false;
}

// Where the last value starts in `line` when the line is the sentence with
// its values filled in; nothing when it is not.
std::optional<std::size_t> last_value_at(const Sentence& sentence, std::string_view line) {
    const std::vector<std::string>& pieces = sentence.pieces;
    if (pieces.size() == 1)
        return line == pieces[0] ? std::optional<std::size_t>(line.size()) : std::nullopt;
    std::size_t last_value = 0;
    if (!line.starts_with(pieces[0]) || !match_from(pieces, 1, line, pieces[0].size(), last_value))
        return std::nullopt;
    return last_value;
}

bool matches(const Sentence& sentence, std::string_view line) {
    return last_value_at(sentence, line).has_value();
}

// How the library puts a message id into a rule: as the whole format, or
// as the text before or after one value.
enum class Placement { Whole, BeforeValue, AfterValue };

struct Rule {
    const char* msgid;
    Placement placement;
    ProblemKind kind;
    bool translated = true;  // libsolv's own sentences are never translated
};

// Every sentence a problem's rule may be (the library's goal, for packages
// and for modules; libsolv's own for the rules the library leaves to it),
// and what kind of problem it tells of; Other for the rules that say no
// more than that the request cannot be met.
constexpr ProblemKind EXCLUDED = ProblemKind::Excluded, PROTECTED = ProblemKind::Protected,
                      ARCH = ProblemKind::Architecture, CONFLICT = ProblemKind::Conflict,
                      MISSING = ProblemKind::MissingDependency, OTHER = ProblemKind::Other;
constexpr Placement WHOLE = Placement::Whole, BEFORE = Placement::BeforeValue,
                    AFTER = Placement::AfterValue;
const Rule RULES[] = {
    {" does not belong to a distupgrade repository", AFTER, OTHER},
    {" has inferior architecture", AFTER, ARCH},
    {"problem with installed package ", BEFORE, OTHER},
    {"problem with installed module ", BEFORE, OTHER},
    {"conflicting requests", WHOLE, OTHER},
    {"unsupported request", WHOLE, OTHER},
    {"nothing provides requested ", BEFORE, MISSING},
    {"package %s does not exist", WHOLE, OTHER},
    {"module %s does not exist", WHOLE, OTHER},
    {" is provided by the system", AFTER, OTHER},
    {"some dependency problem", WHOLE, OTHER},
    {"cannot install the best update candidate for package ", BEFORE, OTHER},
    {"cannot install the best update candidate for module ", BEFORE, OTHER},
    {"cannot install the best candidate for the job", WHOLE, OTHER},
    {"package %s is filtered out by modular filtering", WHOLE, EXCLUDED},
    {"package %s does not have a compatible architecture", WHOLE, ARCH},
    {"package %s is not installable", WHOLE, OTHER},
    {"package %s is filtered out by exclude filtering", WHOLE, EXCLUDED},
    {"nothing provides %s needed by %s", WHOLE, MISSING},
    {"cannot install both %s and %s", WHOLE, CONFLICT},
    {"package %s conflicts with %s provided by %s", WHOLE, CONFLICT},
    {"package %s obsoletes %s provided by %s", WHOLE, CONFLICT},
    {"installed package %s obsoletes %s provided by %s", WHOLE, CONFLICT},
    {"package %s implicitly obsoletes %s provided by %s", WHOLE, CONFLICT},
    {"package %s requires %s, but none of the providers can be installed", WHOLE, MISSING},
    {"package %s conflicts with %s provided by itself", WHOLE, CONFLICT},
    {"both package %s and %s obsolete %s", WHOLE, CONFLICT},
    {"module %s is disabled", WHOLE, EXCLUDED},
    {"module %s does not have a compatible architecture", WHOLE, ARCH},
    {"module %s is not installable", WHOLE, OTHER},
    {"nothing provides %s needed by module %s", WHOLE, MISSING},
    {"cannot install both modules %s and %s", WHOLE, CONFLICT},
    {"module %s conflicts with %s provided by %s", WHOLE, CONFLICT},
    {"module %s obsoletes %s provided by %s", WHOLE, CONFLICT},
    {"installed module %s obsoletes %s provided by %s", WHOLE, CONFLICT},
    {"module %s implicitly obsoletes %s provided by %s", WHOLE, CONFLICT},
    {"module %s requires %s, but none of the providers can be installed", WHOLE, MISSING},
    {"module %s conflicts with %s provided by itself", WHOLE, CONFLICT},
    {"both module %s and %s obsolete %s", WHOLE, CONFLICT},
    // Not of libsolv: the library's own problem, a protected package the
    // solution would remove.
    {"The operation would result in removing the following protected packages: ", BEFORE,
     PROTECTED},
    {"package %s can only be installed by a direct request", WHOLE, OTHER, false},
    {"package %s is excluded by strict repo priority", WHOLE, EXCLUDED, false},
    {"package %s has constraint %s conflicting with %s", WHOLE, CONFLICT, false},
};

// The most telling kind first: a dependency whose only provider is
// excluded is the exclusion's doing, not a missing dependency.
constexpr ProblemKind PRIORITY[] = {EXCLUDED, PROTECTED, ARCH, CONFLICT, MISSING};

std::string format_of(const char* words, Placement placement) {
    switch (placement) {
        case Placement::BeforeValue:
            return std::string(words) + "%s";
        case Placement::AfterValue:
            return "%s" + std::string(words);
        case Placement::Whole:
            break;
    }
    return words;
}

// The sentence as the catalogue words it and untranslated.
std::vector<Sentence> sentences_of(const char* msgid, Placement placement, bool translated,
                                   const Catalogue& catalogue) {
    std::vector<Sentence> sentences{sentence_of(format_of(msgid, placement))};
    if (translated) {
        const std::string words = catalogue(msgid);
        if (!words.empty() && words != msgid)
            sentences.push_back(sentence_of(format_of(words.c_str(), placement)));
    }
    return sentences;
}

// The start of a problem in the resolver's message: " Problem: RULE" alone
// or " Problem K: RULE" of several; the rule where the line is one.
struct ProblemStarts {
    std::vector<Sentence> forms;

    explicit ProblemStarts(const Catalogue& catalogue) {
        for (const char* msgid : {" Problem: %s\n", " Problem %1$i: %2$s\n"}) {
            std::string words = catalogue(msgid);
            for (std::string form : {std::string(msgid), words}) {
                if (form.ends_with('\n')) form.pop_back();
                if (!form.empty()) forms.push_back(sentence_of(form));
            }
        }
    }

    std::optional<std::string> rule_of(std::string_view line) const {
        for (const Sentence& form : forms)
            if (const auto at = last_value_at(form, line)) return std::string(line.substr(*at));
        return std::nullopt;
    }
};

}  // namespace

Catalogue library_catalogue() {
    return [](const char* msgid) { return std::string(dgettext("libdnf", msgid)); };
}

std::vector<std::string> split_problems(const std::string& message, const Catalogue& catalogue) {
    // "Could not depsolve transaction; N problem(s) detected:", then per
    // problem " Problem: RULE" or " Problem K: RULE" and "  - RULE" lines.
    const ProblemStarts starts(catalogue);
    std::vector<std::string> problems;
    std::size_t start = 0;
    bool in_form = false;
    for (std::size_t end; start <= message.size(); start = end + 1) {
        end = message.find('\n', start);
        if (end == std::string::npos) end = message.size();
        const std::string_view line(message.data() + start, end - start);
        if (auto rule = starts.rule_of(line)) {
            in_form = true;
            problems.push_back(std::move(*rule));
        } else if (in_form && line.starts_with("  - ") && !problems.empty()) {
            problems.back().append("\n").append(line.substr(4));
        } else if (in_form && !line.empty() && !problems.empty()) {
            problems.back().append("\n").append(line);
        }
    }
    if (problems.empty() && !message.empty()) problems.push_back(message);
    return problems;
}

ProblemKind resolver_problem_kind(const std::string& problem, const Catalogue& catalogue) {
    std::vector<std::pair<std::vector<Sentence>, ProblemKind>> rules;
    for (const Rule& rule : RULES)
        rules.emplace_back(sentences_of(rule.msgid, rule.placement, rule.translated, catalogue),
                           rule.kind);
    std::vector<ProblemKind> named;
    std::size_t start = 0;
    for (std::size_t end; start <= problem.size(); start = end + 1) {
        end = problem.find('\n', start);
        if (end == std::string::npos) end = problem.size();
        const std::string_view line(problem.data() + start, end - start);
        for (const auto& [sentences, kind] : rules) {
            bool found = false;
            for (const Sentence& sentence : sentences) found = found || matches(sentence, line);
            if (found) {
                named.push_back(kind);
                break;
            }
        }
    }
    for (ProblemKind kind : PRIORITY)
        for (ProblemKind seen : named)
            if (seen == kind) return kind;
    return ProblemKind::Other;
}

std::vector<Problem> resolver_problems(const std::string& message, const Catalogue& catalogue) {
    std::vector<Problem> problems;
    for (std::string& text : split_problems(message, catalogue)) {
        const ProblemKind kind = resolver_problem_kind(text, catalogue);
        problems.push_back({kind, std::move(text)});
    }
    return problems;
}

}  // namespace sorvik
