// The previews' format: what previewInstall and previewUninstall answer,
// one line of JSON (docs/preview.schema.json).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/skipped_repository.h"
#include "rpm/rpm_preview.h"
#include "rpm/signing_key.h"
#include "rpm/transaction_plan.h"

namespace sorvik {

struct InstallPreview {
    std::string file;     // the path as given
    std::string package;  // the file's NEVRA
    SignatureCheck signature;
    std::vector<PlannedAction> actions;
    std::int64_t install_size = 0;  // the net change
    std::vector<Problem> problems;
    bool repo_error = false;
    // Why the repositories were unusable, when they were tried.
    std::string repo_error_reason;
    // The packages whose files come only with the download: install judges
    // their digests, signatures and file conflicts then.
    std::vector<std::string> checked_after_download;
    // The signing keys install would import first, each only if the caller
    // names it.
    std::vector<KeyToImport> keys_to_import;
    // The repositories left out of the package set (skip_if_unavailable).
    std::vector<SkippedRepository> skipped_repositories;
};

// The actions as the preview's `actions` array (also install's `plan` event).
std::string format_plan_actions(const std::vector<PlannedAction>& actions);

// The preview's line, without the line feed. The download total is the sum of
// the actions' downloads.
std::string format_install_preview(const InstallPreview& preview);
// The line for a file that cannot be read.
std::string format_install_preview_error(const std::string& file, const std::string& reason);
std::string format_removal_preview(const std::string& name, const RemovalCheck& check);

}  // namespace sorvik
