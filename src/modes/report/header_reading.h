// Reading package headers ahead of the header report (rpmreadrpm): helper
// threads read the files while the calling thread looks their names up in
// the rpm database and writes the report.
#pragma once

#include <rpm/rpmts.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rpm/rpm_header.h"

namespace sorvik {

// The start of one file's parsed entry, read from its header: every key up
// to "installed", which the database lookup completes. Made by whichever
// thread read the file.
struct EntryStart {
    bool parsed = false;
    std::string name;  // what the lookup asks for
    std::string text;
};

// Reads one file and writes the start of its entry; never throws, as it runs
// on helper threads too (a failure to collect the facts is a failed entry).
EntryStart read_entry_start(const std::string& path, rpmts ts) noexcept;

// The files read ahead of the report by helper threads, each with its own
// transaction set (librpm keeps its per-read state there), while the calling
// thread looks each name up, in command-line order, and writes the report.
// Reading packages needs no database: the signature checks that would load
// the keyring are off. The database stays with the calling thread alone, as
// librpm keeps its open databases and iterators in process-wide lists.
// At most `WINDOW` files are read ahead, so memory stays flat.
class ReadAhead {
  public:
    static constexpr std::size_t WINDOW = 32;

    // Starts `helpers` helper threads reading `paths` (fewer where no more
    // threads can be had; none: the calling thread reads them all).
    ReadAhead(const std::vector<std::string>& paths, std::size_t helpers);
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead();

    // The start of file i's entry, files being taken in order. While it is
    // not ready the calling thread reads files itself, through `ts`.
    EntryStart take(std::size_t i, rpmts ts);

    // The start of file i's entry if it is ready now, files being taken in
    // order.
    std::optional<EntryStart> try_take(std::size_t i);

  private:
    struct Slot {
        bool ready = false;
        EntryStart entry;
    };

    // Hands out the ready slot of file i, making room for one more ahead.
    EntryStart hand_out(std::unique_lock<std::mutex>& lock, std::size_t i);

    bool claimable() const;

    // Claims the next file, reads it unlocked, and files the result.
    void read_one(std::unique_lock<std::mutex>& lock, rpmts ts);

    void help(rpmts ts);

    const std::vector<std::string>& paths_;
    std::vector<TransactionSet> sets_;
    std::size_t helping_ = 0;  // tasks the helpers took
    std::mutex mutex_;
    std::condition_variable ready_, space_;
    Slot slots_[WINDOW];
    std::size_t next_ = 0;   // the next file to claim
    std::size_t taken_ = 0;  // files handed to the report so far
    bool stopping_ = false;
};

}  // namespace sorvik
