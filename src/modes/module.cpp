// The libdnf module's entry point: runs a recipe of a mode, by its keyword,
// with a reporter of the module's own over its standard streams, and hands
// its end back to the executable's runner before the repositories go.
#include "modes/module.h"

#include <unistd.h>

#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/events.h"
#include "common/standard_streams.h"
#include "common/termination.h"
#include "dnf/display/live_text.h"
#include "dnf/dnf_log.h"
#include "dnf/repositories.h"
#include "dnf/system_config.h"
#include "modes/install/install.h"
#include "modes/mode_table.h"
#include "modes/preview/preview_install.h"
#include "modes/report/get_multi_info.h"
#include "report/plain_text.h"

#define SORVIK_EXPORT __attribute__((visibility("default")))

namespace sorvik {
namespace {

// The recipes of the repositories, by the mode table's keywords.
struct RepoRecipeRecord {
    const char* keyword;
    RepoRecipe recipe;
};
const RepoRecipeRecord REPO_RECIPES[] = {
    {"getMultiInfo", get_multi_info},
    {"install", install},
    {"previewInstall", preview_install},
};

RepoRecipe repo_recipe(std::string_view keyword) {
    for (const RepoRecipeRecord& r : REPO_RECIPES)
        if (keyword == r.keyword) return r.recipe;
    return nullptr;
}

// What the module wrote goes out before the executable writes again.
void hand_back_streams() {
    std::cout.flush();
    std::cerr.flush();
    flush_standard_streams();
}

void end(const sorvik_call& call, const Verdict& verdict) {
    hand_back_streams();
    call.verdict(call.runner, static_cast<int>(verdict.result), verdict.line.c_str(),
                 verdict.reason.c_str());
}

void run(const sorvik_call& call, const ModeRecord& mode, RepoRecipe recipe) {
    const std::vector<std::string> operands(call.operands, call.operands + call.operand_count);
    const std::set<std::string> keys(call.import_keys, call.import_keys + call.import_key_count);
    // At a terminal install shows its live display; a pipe gets plain lines.
    const bool at_terminal = isatty(STDOUT_FILENO);
    std::optional<LiveText> live;
    std::optional<PlainText> plain;
    TextSink& text = mode.log_lines && at_terminal
                         ? static_cast<TextSink&>(live.emplace(mode.log_lines))
                         : plain.emplace(mode.log_lines, at_terminal);
    Reporter report(text);
    // Before anything of the library: making its context already logs.
    attach_log([&report](const LogRecord& record) { report.log(record); });
    Run run{operands, keys, report, [&call] { call.hold_signals(call.runner); }};
    // Taken down after the verdict, and with it the library's log: what the
    // library logs as it goes would follow the verdict.
    Repositories repositories;
    if (!recipe) {
        run.unusable = call.unusable ? call.unusable : "";
        // What the system's configuration refuses of the file where install
        // (or its preview) falls back: libdnf reads that configuration.
        run.config_refusal = refusal_of_direct_install;
        end(call, mode.rpm(run));
    } else if (RepoOutcome outcome = recipe(run, repositories); outcome.verdict) {
        end(call, *outcome.verdict);
    } else {
        repositories.close();
        hand_back_streams();
        detach_log();
        call.unusable_repositories(call.runner, outcome.unusable.c_str());
        return;
    }
    detach_log();
}

}  // namespace
}  // namespace sorvik

extern "C" SORVIK_EXPORT const char sorvik_module_version[] = SORVIK_VERSION;

extern "C" SORVIK_EXPORT void sorvik_module_run(const sorvik_call* call) noexcept {
    sorvik::use_event_channel(static_cast<sorvik::EventChannel*>(call->events));
    sorvik::use_termination_state(static_cast<sorvik::TerminationState*>(call->termination));
    // Buffered as the executable buffers its own (a runtime shared with the
    // executable has been set so already); the code shared with the
    // executable writes to it too.
    std::ios::sync_with_stdio(false);
    sorvik::use_standard_streams(std::cout);
    const sorvik::ModeRecord* mode = sorvik::find_mode(call->mode);
    const sorvik::RepoRecipe recipe = sorvik::repo_recipe(call->mode);
    if (!mode || (call->recipe == SORVIK_RECIPE_REPOSITORIES && !recipe)) {
        const std::string why = "sorvik-dnf.so holds no recipe of mode " + std::string(call->mode);
        call->unusable_repositories(call->runner, why.c_str());
        return;
    }
    sorvik::run(*call, *mode, call->recipe == SORVIK_RECIPE_REPOSITORIES ? recipe : nullptr);
}
