// libdnf's and GLib's log records: dropped, captured, or passed on as lines.
#include "dnf/dnf_log.h"

#include <glib.h>
#include <rpm/rpmlog.h>

#include <iostream>
#include <streambuf>
#include <utility>

#include "rpm/rpm_header.h"

namespace sorvik {
namespace {

std::function<void(const LogRecord&)> g_records;  // set by attach_log
LogCapture* g_capture = nullptr;                  // the innermost live capture
bool g_handlers_installed = false;
std::function<void(std::string_view)> g_record_watch;    // set by a RecordWatch
std::function<void(int, std::string_view)> g_rpm_watch;  // set by an RpmRecordWatch

// The record's level on the channel: error, warning, notice, info or debug.
const char* level_word(bool warning) { return warning ? "warning" : "debug"; }

// `warning`: the record is a warning or worse, worth a person's attention.
void take_record(std::string_view message, bool warning, const char* level = nullptr,
                 std::string_view source = "libdnf") {
    for (LogCapture* c = g_capture; c; c = c->outer_) c->messages.emplace_back(message);
    if (g_records)
        g_records(LogRecord{level ? level : level_word(warning), source, message, warning});
}

const char* glib_level(GLogLevelFlags level) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL)) return "error";
    if (level & G_LOG_LEVEL_WARNING) return "warning";
    if (level & G_LOG_LEVEL_MESSAGE) return "notice";
    if (level & G_LOG_LEVEL_INFO) return "info";
    return "debug";
}

void on_glib_record(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (g_record_watch) g_record_watch(message ? message : "");
    const bool warning = (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING |
                                   G_LOG_FLAG_FATAL)) != 0;
    take_record(message ? message : "", warning, glib_level(level), domain ? domain : "glib");
}

const char* rpm_level(rpmlogLvl priority) {
    if (priority <= RPMLOG_ERR) return "error";
    if (priority == RPMLOG_WARNING) return "warning";
    if (priority == RPMLOG_NOTICE) return "notice";
    if (priority == RPMLOG_INFO) return "info";
    return "debug";
}

int on_rpm_record(rpmlogRec rec, rpmlogCallbackData) {
    std::string_view message = rpmlogRecMessage(rec) ? rpmlogRecMessage(rec) : "";
    // librpm ends each message with the line feed it would print.
    if (message.ends_with('\n')) message.remove_suffix(1);
    const rpmlogLvl priority = rpmlogRecPriority(rec);
    if (g_rpm_watch) g_rpm_watch(priority, message);
    take_record(message, priority <= RPMLOG_WARNING, rpm_level(priority), "librpm");
    return 0;  // handled: rpm prints nothing itself
}

// GLib's own printing: libdnf prints its progress bookkeeping this way (when a
// download outgrows its promised size, for one), which would otherwise land on
// standard output among the mode's lines. Each line becomes a record, of
// the debug level for what is printed and of the warning level for what goes
// to standard error.
void take_printed(const gchar* text, bool warning) {
    std::string_view rest = text ? text : "";
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        take_record(rest.substr(0, end), warning);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
}

void on_glib_print(const gchar* text) { take_printed(text, false); }
void on_glib_printerr(const gchar* text) { take_printed(text, true); }

// Parts of libdnf write straight to std::cerr ("Module yaml error: ..."):
// each line written there becomes a record like any other.
class RecordStreamBuf : public std::streambuf {
  protected:
    int_type overflow(int_type ch) override {
        if (ch == traits_type::eof()) return traits_type::not_eof(ch);
        if (ch == '\n') {
            take_record(line_, true);
            line_.clear();
        } else {
            line_ += traits_type::to_char_type(ch);
        }
        return ch;
    }

  private:
    std::string line_;
};

void install_handlers() {
    if (g_handlers_installed) return;
    g_handlers_installed = true;
    // Put back at exit, before the buffer itself goes.
    static struct CerrToRecords {
        RecordStreamBuf records;
        std::streambuf* original = std::cerr.rdbuf(&records);
        ~CerrToRecords() { std::cerr.rdbuf(original); }
    } cerr_to_records;
    const auto every_level =
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
    g_log_set_handler("libdnf", every_level, on_glib_record, nullptr);
    g_log_set_handler("librepo", every_level, on_glib_record, nullptr);
    g_log_set_default_handler(on_glib_record, nullptr);
    g_set_print_handler(on_glib_print);
    g_set_printerr_handler(on_glib_printerr);
    // After the header reader's own set-up, which silences librpm: from here
    // on its records are records like libdnf's.
    init_rpm_library();
    rpmlogSetCallback(on_rpm_record, nullptr);
}

}  // namespace

void attach_log(std::function<void(const LogRecord&)> records) {
    g_records = std::move(records);
    install_handlers();
}

void detach_log() { g_records = nullptr; }

void log_record(std::string_view message, bool notable) {
    if (g_records) g_records(LogRecord{notable ? "notice" : "info", "sorvik", message, notable});
}

RecordWatch::RecordWatch(std::function<void(std::string_view)> seen) {
    g_record_watch = std::move(seen);
}

RecordWatch::~RecordWatch() { g_record_watch = nullptr; }

RpmRecordWatch::RpmRecordWatch(std::function<void(int, std::string_view)> seen) {
    g_rpm_watch = std::move(seen);
}

RpmRecordWatch::~RpmRecordWatch() { g_rpm_watch = nullptr; }

void reclaim_rpm_log() {
    if (g_handlers_installed) rpmlogSetCallback(on_rpm_record, nullptr);
}

namespace {
int drop_rpm_record(rpmlogRec, rpmlogCallbackData) { return 0; }
}  // namespace

RpmRecordsDropped::RpmRecordsDropped() { rpmlogSetCallback(drop_rpm_record, nullptr); }

RpmRecordsDropped::~RpmRecordsDropped() { reclaim_rpm_log(); }

LogCapture::LogCapture() : outer_(g_capture) { g_capture = this; }
LogCapture::~LogCapture() { g_capture = outer_; }

}  // namespace sorvik
