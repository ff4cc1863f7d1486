// The runner (see runner.h).
#include "cli/runner.h"

#include <unistd.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/module_door.h"
#include "common/events.h"
#include "common/standard_streams.h"
#include "common/termination.h"
#include "common/utf8.h"
#include "modes/mode_table.h"
#include "report/plain_text.h"

namespace sorvik {
namespace {

class Runner {
  public:
    Runner(const Args& args, const ModeRecord& mode)
        : args_(args),
          mode_(mode),
          operands_(mode.input == ModeInput::PackageList ? *args.pkg_list : one_operand_),
          import_keys_(args.import_keys.begin(), args.import_keys.end()),
          text_(mode.log_lines, isatty(STDOUT_FILENO)),
          report_(text_),
          run_{operands_, import_keys_, report_, [this] { hold_signals(); }} {
        if (args.pkgname) one_operand_.push_back(*args.pkgname);
    }

    void run() {
        if (mode_.repositories && !(mode_.repo_error_skips && args_.repo_error)) {
            const ModuleDoor& door = ModuleDoor::open();
            if (door.usable()) return through_module(door);
            // Without the module the repositories are out of reach, as when
            // they cannot be loaded, and the run falls back the same way.
            if (mode_.fallback) {
                standard_error() << "sorvik: warning: " << one_line(door.why()) << "; "
                                 << mode_.fallback << "\n";
                standard_error().flush();
            }
            log_fallback(door.why());
            run_.unusable = one_line(door.why());
        }
        finish(mode_.rpm(run_));
    }

  private:
    // The recipe of the repositories in the module, and where they cannot
    // be used, the one that needs librpm alone, there too: the module's
    // reading of the system's configuration refuses what it would refuse.
    void through_module(const ModuleDoor& door) {
        door.run(call(SORVIK_RECIPE_REPOSITORIES, nullptr));
        if (finished_) return;
        log_fallback(unusable_);
        door.run(call(SORVIK_RECIPE_RPM, unusable_.c_str()));
    }

    // The fallback's log record, in the one place it is made.
    void log_fallback(const std::string& why) {
        if (mode_.logged)
            report_.log(concat({"repositories unusable (", why, "): ", mode_.fallback}));
    }

    void hold_signals() {
        if (!held_) held_.emplace();
    }

    // The verdict, then the end by a termination signal held meanwhile.
    void finish(const Verdict& verdict) {
        finished_ = true;
        report_.verdict(verdict);
        end_if_termination_requested();
    }

    sorvik_call call(int recipe, const char* unusable) {
        operand_texts_.clear();
        for (const std::string& operand : operands_) operand_texts_.push_back(operand.c_str());
        key_texts_.clear();
        for (const std::string& key : import_keys_) key_texts_.push_back(key.c_str());
        sorvik_call c{};
        c.mode = mode_.keyword;
        c.recipe = recipe;
        c.unusable = unusable;
        c.operands = operand_texts_.data();
        c.operand_count = operand_texts_.size();
        c.import_keys = key_texts_.data();
        c.import_key_count = key_texts_.size();
        c.events = event_channel();
        c.termination = termination_state();
        c.runner = this;
        c.hold_signals = [](void* self) { static_cast<Runner*>(self)->hold_signals(); };
        c.verdict = [](void* self, int result, const char* line, const char* reason) {
            static_cast<Runner*>(self)->finish({static_cast<Result>(result), line, reason});
        };
        c.unusable_repositories = [](void* self, const char* why) {
            static_cast<Runner*>(self)->unusable_ = why;
        };
        return c;
    }

    const Args& args_;
    const ModeRecord& mode_;
    std::vector<std::string> one_operand_;  // -pkgname's
    const std::vector<std::string>& operands_;
    const std::set<std::string> import_keys_;
    PlainText text_;
    Reporter report_;
    Run run_;
    std::optional<DeferredTermination> held_;
    bool finished_ = false;
    std::string unusable_;  // why the module found the repositories unusable
    std::vector<const char*> operand_texts_, key_texts_;
};

}  // namespace

void run_mode(const Args& args) {
    if (args.event_fd) open_event_channel(*args.event_fd, args.event_log_level);
    send_start(args.mode.value_or(""));
    const ModeRecord* mode = args.mode ? find_mode(*args.mode) : nullptr;
    if (!mode) {
        send_verdict(Result::Refused, {},
                     args.mode ? "no mode is called " + *args.mode : "no -mode given");
        return;
    }
    Runner(args, *mode).run();
}

}  // namespace sorvik
