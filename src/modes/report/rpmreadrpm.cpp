// Mode "rpmreadrpm": the package report read from the files' own headers,
// with the installed state from the rpm database. Headers are read ahead on
// helper threads (header_reading.h) while the calling thread looks the names
// up and writes.
#include "modes/report/rpmreadrpm.h"

#include <sqlite3.h>

#include <exception>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "formats/package_report.h"
#include "modes/report/header_reading.h"
#include "report/reporter.h"
#include "rpm/rpm_header.h"

namespace sorvik {
namespace {

// From this many files on, the report reads all installed names first.
constexpr std::size_t NAME_INDEX_THRESHOLD = 32;
// From this many files on, helper threads read headers ahead of the report.
constexpr std::size_t PARALLEL_THRESHOLD = 8;
// The report goes out in pieces of about this size: small enough that the
// piece's buffer adds little to the peak memory, large enough that the
// writes cost nothing to speak of.
constexpr std::size_t FLUSH_SIZE = 16 * 1024;
// SQLite's heap, beyond which it reuses its pages (bound_database_page_cache).
constexpr sqlite3_int64 DATABASE_HEAP_LIMIT = 128 * 1024;

// The report as it goes out: entries joined by commas, each also its event,
// written in pieces of about FLUSH_SIZE.
class ReportText {
  public:
    explicit ReportText(Reporter& report) : report_(report) {}

    void add(std::string_view entry) {
        if (!first_) text_ += ',';
        first_ = false;
        text_ += entry;
        report_.entry(entry);
        if (text_.size() < FLUSH_SIZE) return;
        report_.text(text_);
        text_.clear();
    }

    void finish() {
        text_ += "]\n";
        report_.text(text_);
    }

  private:
    Reporter& report_;
    std::string text_ = "[";
    bool first_ = true;
};

// The installed state of the names the report asks for: the version-release
// of a name's installed package, or nothing. Each name is looked up once, so
// the same package given as many files costs one lookup; only names found
// installed are remembered, which bounds the memory by the database.
class InstalledStates {
  public:
    // `index`, when known, lists every installed name with its packages'
    // database numbers: a name not in it needs no lookup, and the names of a
    // batch are read together, by number.
    InstalledStates(rpmts ts, std::optional<InstalledIndex> index)
        : ts_(ts), index_(std::move(index)) {}

    // Reads the installed packages of these names in one pass over the
    // database (with the index; without it, each name is looked up alone
    // when asked for).
    void look_up_together(const std::vector<const std::string*>& names) {
        if (!index_) return;
        std::vector<unsigned int> numbers;
        std::vector<const std::string*> asked;
        for (const std::string* name : names) {
            const auto listed = index_->find(*name);
            if (listed == index_->end() || found_.contains(*name) || unread_.contains(*name))
                continue;
            numbers.insert(numbers.end(), listed->second.begin(), listed->second.end());
            asked.push_back(name);
        }
        if (asked.empty()) return;
        std::optional<std::vector<HeaderPtr>> headers = installed_by_number(numbers, ts_);
        // With several installed instances the last one in database order wins.
        if (headers) {
            for (const HeaderPtr& h : *headers) {
                const char* name = headerGetString(h.get(), RPMTAG_NAME);
                if (name) found_.insert_or_assign(name, version_release(h.get()));
            }
        }
        // The index lists these names, yet no record of them could be read.
        for (const std::string* name : asked)
            if (!found_.contains(*name)) unread_.insert(*name);
    }

    // False when the database cannot tell.
    bool find(const std::string& name, std::optional<std::string>& installed) {
        installed.reset();
        if (index_ && !index_->contains(name)) return true;
        if (index_ && !found_.contains(name) && !unread_.contains(name)) look_up_together({&name});
        if (auto known = found_.find(name); known != found_.end()) {
            installed = known->second;
            return true;
        }
        if (index_) return false;  // listed, but unreadable
        InstalledMatches matches = match_installed(name, ts_);
        if (!matches.database_read) return false;
        // With several installed instances the last one in database order wins.
        for (const auto& h : matches.headers) installed = version_release(h.get());
        if (installed) found_.emplace(name, *installed);
        return true;
    }

  private:
    static std::string version_release(Header h) {
        const char* version = headerGetString(h, RPMTAG_VERSION);
        const char* release = headerGetString(h, RPMTAG_RELEASE);
        return std::string(version ? version : "") + "-" + (release ? release : "");
    }

    rpmts ts_;
    std::optional<InstalledIndex> index_;
    std::unordered_map<std::string, std::string> found_;
    std::unordered_set<std::string> unread_;
};

// Completes an entry with the installed state of its name; false when the
// database cannot tell it.
bool append_installed_state(EntryStart& e, InstalledStates& states,
                            std::string_view repo_error_reason) {
    try {
        std::optional<std::string> installed;
        if (!states.find(e.name, installed)) return false;
        append_entry_installed(e.text, installed, ReportVariant::HeaderBased, repo_error_reason);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// rpm reads its database through SQLite, whose page cache would keep every
// page read, though the report reads each installed record once: its heap is
// bounded, and it starts without the many pages it would take in one piece.
// The first setting is only possible before SQLite is first used (later it
// is refused, harmlessly).
void bound_database_page_cache() {
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    sqlite3_soft_heap_limit64(DATABASE_HEAP_LIMIT);
}

// How many helper threads read ahead: none for a few files, where starting
// one costs more than it saves; else one per further processor, up to three.
std::size_t reading_helpers(std::size_t files) {
    if (files < PARALLEL_THRESHOLD) return 0;
    const unsigned processors = std::thread::hardware_concurrency();
    return processors > 1 ? std::min<std::size_t>(processors - 1, 3) : 0;
}

// The installed state of the names the report asks for, from the database
// opened once for all (the helpers read meanwhile: reading packages needs
// none); none when it cannot be read, and then no file's installed state can
// be told (every entry is a failed one, never "False"). With many files, one
// pass over the name index beats a lookup per file.
std::optional<InstalledStates> installed_states(rpmts ts, std::size_t files) {
    if (!open_database(ts)) return std::nullopt;
    std::optional<InstalledIndex> index;
    if (files >= NAME_INDEX_THRESHOLD) {
        index = installed_index(ts);
        if (!index) return std::nullopt;
    }
    return InstalledStates(ts, std::move(index));
}

// Adds the parsed entries as they are completed, in batches of those read
// already, whose installed packages are read together; returns the files
// whose entries failed, in order, to follow them.
std::vector<std::size_t> add_parsed(ReportText& out, ReadAhead& files, std::size_t count,
                                    InstalledStates& states, rpmts ts,
                                    std::string_view repo_error_reason) {
    std::vector<std::size_t> failed;
    std::vector<EntryStart> batch;
    std::vector<const std::string*> names;
    for (std::size_t next = 0; next < count;) {
        const std::size_t first_in_batch = next;
        batch.clear();
        batch.push_back(files.take(next++, ts));
        while (next < count && batch.size() < ReadAhead::WINDOW) {
            std::optional<EntryStart> e = files.try_take(next);
            if (!e) break;
            batch.push_back(std::move(*e));
            ++next;
        }
        names.clear();
        for (const EntryStart& e : batch)
            if (e.parsed) names.push_back(&e.name);
        states.look_up_together(names);
        for (std::size_t k = 0; k < batch.size(); ++k) {
            EntryStart& e = batch[k];
            if (e.parsed && append_installed_state(e, states, repo_error_reason))
                out.add(e.text);
            else
                failed.push_back(first_in_batch + k);
        }
    }
    return failed;
}

}  // namespace

Verdict rpmreadrpm(Run& run) {
    const std::vector<std::string>& paths = run.operands;
    // Parsed entries go out as they are completed, so memory stays flat
    // however many files are given; failed ones follow them.
    ReportText out(run.report);
    // One transaction set for the whole report: opening the database once per
    // file would cost more than reading all the headers.
    TransactionSet ts = new_transaction_set();
    bound_database_page_cache();
    ReadAhead files(paths, reading_helpers(paths.size()));
    std::vector<std::size_t> failed;
    if (std::optional<InstalledStates> states = installed_states(ts.get(), paths.size())) {
        failed = add_parsed(out, files, paths.size(), *states, ts.get(), run.unusable);
    } else {
        for (std::size_t i = 0; i < paths.size(); ++i) failed.push_back(i);
    }
    std::string entry;
    for (std::size_t i : failed) {
        entry.clear();
        append_failed_entry(entry, paths[i]);
        out.add(entry);
    }
    out.finish();
    return {Result::Success, "", run.unusable};
}

}  // namespace sorvik
