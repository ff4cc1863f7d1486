// Reading package headers ahead of the header report (see header_reading.h).
#include "modes/report/header_reading.h"

#include <exception>
#include <functional>
#include <system_error>
#include <thread>

#include "formats/package_report.h"

namespace sorvik {
namespace {

// Appends `"key": [items],` with each item "name version", straight from the
// header's parallel lists.
void append_dependencies(std::string& out, const char* key, Header h, rpmTagVal names,
                         rpmTagVal versions) {
    const HeaderStrings n(h, names), v(h, versions);
    append_entry_items(out, key, n.size(), [&n, &v](std::size_t i, std::string& scratch) {
        scratch.assign(n[i]);
        scratch += ' ';
        scratch += v[i];
        return std::string_view(scratch);
    });
}

std::string_view text_of(Header h, rpmTagVal tag) {
    const char* value = headerGetString(h, tag);
    return value ? value : "";
}

}  // namespace

EntryStart read_entry_start(const std::string& path, rpmts ts) noexcept {
    EntryStart e;
    try {
        HeaderPtr header = read_rpm_header(path, ts);
        if (!header) return e;
        Header h = header.get();
        std::string scratch;
        e.name = text_of(h, RPMTAG_NAME);
        e.text.reserve(1024);
        append_entry_head(e.text,
                          {.name = e.name,
                           .dir = path,
                           .arch = text_of(h, RPMTAG_ARCH),
                           .summary = text_of(h, RPMTAG_SUMMARY),
                           .version = text_of(h, RPMTAG_VERSION),
                           .release = text_of(h, RPMTAG_RELEASE)},
                          scratch);
        append_dependencies(e.text, "provides", h, RPMTAG_PROVIDENAME, RPMTAG_PROVIDEVERSION);
        append_dependencies(e.text, "requires", h, RPMTAG_REQUIRENAME, RPMTAG_REQUIREVERSION);
        append_entry_text(e.text, text_of(h, RPMTAG_LICENSE), text_of(h, RPMTAG_DESCRIPTION),
                          scratch);
        e.parsed = true;
    } catch (const std::exception&) {
        e.parsed = false;  // any failure while collecting makes it a failed entry
    }
    return e;
}

namespace {

// Threads that read headers ahead of reports, started on first use and kept
// until the process ends, each waiting for its next task. A thread that ends
// runs the C library's per-thread clean-up (its resolver and RPC state), code
// nothing else in a report runs: letting the helpers end would make a
// report's resident memory larger.
class HelperThreads {
  public:
    // The one pool, never destroyed: its threads still wait on it when the
    // process ends.
    static HelperThreads& pool() {
        static HelperThreads* const helpers = new HelperThreads;
        return *helpers;
    }

    // Runs task(0) to task(n - 1) on helpers of their own, starting threads
    // up to n, and returns how many tasks it took: fewer than n when no more
    // threads could be started. One set of tasks at a time.
    std::size_t start(std::size_t n, std::function<void(std::size_t)> task) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return unfinished_ == 0; });
        while (threads_ < n) {
            try {
                std::thread([this] { serve(); }).detach();
            } catch (const std::system_error&) {
                break;
            }
            ++threads_;
        }
        task_ = std::move(task);
        tasks_ = unfinished_ = std::min(n, threads_);
        next_ = 0;
        work_.notify_all();
        return tasks_;
    }

    // Returns once every task that start() took has returned.
    void wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return unfinished_ == 0; });
        task_ = nullptr;
    }

  private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return next_ < tasks_; });
            const std::size_t id = next_++;
            lock.unlock();
            task_(id);  // task_ stays until wait() has seen every task return
            lock.lock();
            if (--unfinished_ == 0) done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::function<void(std::size_t)> task_;
    std::size_t threads_ = 0;     // started, all alive
    std::size_t tasks_ = 0;       // of the current set
    std::size_t next_ = 0;        // the next task to take
    std::size_t unfinished_ = 0;  // tasks not yet returned
};

}  // namespace

ReadAhead::ReadAhead(const std::vector<std::string>& paths, std::size_t helpers) : paths_(paths) {
    if (helpers == 0) return;
    for (std::size_t i = 0; i < helpers; ++i) sets_.push_back(new_transaction_set());
    // With fewer helpers than asked, the calling thread reads what is left.
    helping_ =
        HelperThreads::pool().start(helpers, [this](std::size_t i) { help(sets_[i].get()); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    space_.notify_all();
    if (helping_ > 0) HelperThreads::pool().wait();
}

EntryStart ReadAhead::take(std::size_t i, rpmts ts) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (slots_[i % WINDOW].ready) return hand_out(lock, i);
        if (claimable()) {
            read_one(lock, ts);
        } else {
            ready_.wait(lock);
        }
    }
}

std::optional<EntryStart> ReadAhead::try_take(std::size_t i) {
    std::unique_lock lock(mutex_);
    if (!slots_[i % WINDOW].ready) return std::nullopt;
    return hand_out(lock, i);
}

EntryStart ReadAhead::hand_out(std::unique_lock<std::mutex>& lock, std::size_t i) {
    Slot& slot = slots_[i % WINDOW];
    slot.ready = false;
    taken_ = i + 1;
    EntryStart e = std::move(slot.entry);
    lock.unlock();
    space_.notify_all();
    return e;
}

bool ReadAhead::claimable() const { return next_ < paths_.size() && next_ < taken_ + WINDOW; }

void ReadAhead::read_one(std::unique_lock<std::mutex>& lock, rpmts ts) {
    const std::size_t i = next_++;
    lock.unlock();
    EntryStart e = read_entry_start(paths_[i], ts);
    lock.lock();
    slots_[i % WINDOW] = Slot{true, std::move(e)};
    ready_.notify_all();
}

void ReadAhead::help(rpmts ts) {
    std::unique_lock lock(mutex_);
    for (;;) {
        space_.wait(lock, [this] { return stopping_ || claimable() || next_ >= paths_.size(); });
        if (stopping_ || next_ >= paths_.size()) return;
        read_one(lock, ts);
    }
}

}  // namespace sorvik
