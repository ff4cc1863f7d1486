// The previews' JSON lines.
#include "formats/preview.h"

#include "common/json_text.h"

namespace sorvik {
namespace {

// The separator goes before every item but the first, so an empty list gives "[]" and no comma
// trails.
void append_strings(std::string& out, const std::vector<std::string>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        append_json_string(out, items[i]);
    }
    out += ']';
}

// Each problem as {"kind": KIND, "text": TEXT}.
void append_problems(std::string& out, const std::vector<Problem>& problems) {
    out += '[';
    for (std::size_t i = 0; i < problems.size(); ++i) {
        if (i) out += ", ";
        out += '{';
        append_json_key(out, "kind");
        append_json_string(out, problem_kind_word(problems[i].kind));
        out += ", ";
        append_json_key(out, "text");
        append_json_string(out, problems[i].text);
        out += '}';
    }
    out += ']';
}

// The sizes are written as bare JSON numbers, the other single values as escaped strings.
// `replaces` is an array even when it is empty, so a reader finds the same seven keys in each
// action.
void append_action(std::string& out, const PlannedAction& a) {
    out += '{';
    append_json_key(out, "action");
    append_json_string(out, a.action);
    out += ", ";
    append_json_key(out, "nevra");
    append_json_string(out, a.nevra);
    out += ", ";
    append_json_key(out, "from");
    append_json_string(out, a.from);
    out += ", ";
    append_json_key(out, "downloadSize");
    out += std::to_string(a.download_size) + ", ";
    append_json_key(out, "installSize");
    out += std::to_string(a.install_size) + ", ";
    append_json_key(out, "replaces");
    append_strings(out, a.replaces);
    out += '}';
}

// {"keyId": ..., "fingerprint": ..., "userId": ..., "from": ..., "repository": ...,
// "packages": [...]}
void append_key(std::string& out, const KeyToImport& k) {
    out += '{';
    append_json_key(out, "keyId");
    append_json_string(out, k.key.key_id);
    out += ", ";
    append_json_key(out, "fingerprint");
    append_json_string(out, k.key.fingerprint);
    out += ", ";
    append_json_key(out, "userId");
    append_json_string(out, k.key.user_id);
    out += ", ";
    append_json_key(out, "from");
    append_json_string(out, k.from);
    out += ", ";
    append_json_key(out, "repository");
    append_json_string(out, k.repository);
    out += ", ";
    // The two lists are joined in a copy because `k` is const. Signed packages come first, and the
    // output no longer tells which list a name came from: signed [a] with maybe [b, c] gives ["a",
    // "b", "c"]. Nothing removes duplicates.
    std::vector<std::string> packages = k.signed_packages;
    packages.insert(packages.end(), k.maybe_packages.begin(), k.maybe_packages.end());
    append_json_key(out, "packages");
    append_strings(out, packages);
    out += '}';
}

}  // namespace

// Returns a complete array, "[]" for no actions, which format_install_preview places as it is
// after its `actions` key.
std::string format_plan_actions(const std::vector<PlannedAction>& actions) {
    std::string out = "[";
    for (std::size_t i = 0; i < actions.size(); ++i) {
        if (i) out += ", ";
        append_action(out, actions[i]);
    }
    return out + "]";
}

// Builds one object in a fixed key order. Each member is followed by its own separator, so a new
// member must be put between two existing ones with its comma, or the line stops being valid JSON.
std::string format_install_preview(const InstallPreview& p) {
    std::string out = "{";
    append_json_key(out, "file");
    append_json_string(out, p.file);
    out += ", ";
    append_json_key(out, "package");
    append_json_string(out, p.package);
    out += ", ";
    append_json_key(out, "signature");
    append_json_string(out, signature_text(p.signature.state));
    out += ", ";
    append_json_key(out, "keyId");
    // An empty key ID becomes null, not an empty string, so the key is present either way and a
    // reader can test for null.
    if (p.signature.key_id.empty()) {
        out += "null";
    } else {
        append_json_string(out, p.signature.key_id);
    }
    out += ", ";
    append_json_key(out, "actions");
    out += format_plan_actions(p.actions);
    out += ", ";
    // Summed here because the preview stores no download total: actions of 1000 and 500 give 1500,
    // and no actions give 0. The install size below is taken from the preview itself, is signed,
    // and can be printed as a negative number.
    std::uint64_t download = 0;
    for (const PlannedAction& a : p.actions) download += a.download_size;
    append_json_key(out, "downloadSize");
    out += std::to_string(download) + ", ";
    append_json_key(out, "installSize");
    out += std::to_string(p.install_size) + ", ";
    append_json_key(out, "problems");
    append_problems(out, p.problems);
    out += ", ";
    append_json_key(out, "isRepoError");
    out += p.repo_error ? "true" : "false";
    out += ", ";
    append_json_key(out, "checkedAfterDownload");
    append_strings(out, p.checked_after_download);
    out += ", ";
    append_json_key(out, "repoErrorReason");
    // Follows the reason's text alone, not repo_error: the flag and the reason are written
    // independently of each other.
    if (p.repo_error_reason.empty()) {
        out += "null";
    } else {
        append_json_string(out, p.repo_error_reason);
    }
    out += ", ";
    append_json_key(out, "keysToImport");
    out += '[';
    for (std::size_t i = 0; i < p.keys_to_import.size(); ++i) {
        if (i) out += ", ";
        append_key(out, p.keys_to_import[i]);
    }
    // Closes the array and carries the separator for the next key, so it is written even when
    // there are no keys to import.
    out += "], ";
    append_json_key(out, "skippedRepositories");
    out += '[';
    for (std::size_t i = 0; i < p.skipped_repositories.size(); ++i) {
        if (i) out += ", ";
        out += '{';
        append_json_key(out, "repository");
        append_json_string(out, p.skipped_repositories[i].id);
        out += ", ";
        append_json_key(out, "reason");
        append_json_string(out, p.skipped_repositories[i].reason);
        out += '}';
    }
    // The last member: this closes both the array and the object, with no separator after it.
    out += "]}";
    return out;
}

// The object holds just `file` and `error`. A full preview has no `error` key, so its presence
// tells the two kinds of line apart.
std::string format_install_preview_error(const std::string& file, const std::string& reason) {
    std::string out = "{";
    append_json_key(out, "file");
    append_json_string(out, file);
    out += ", ";
    append_json_key(out, "error");
    append_json_string(out, reason);
    out += '}';
    return out;
}

std::string format_removal_preview(const std::string& name, const RemovalCheck& check) {
    std::string out = "{";
    append_json_key(out, "name");
    append_json_string(out, name);
    out += ", ";
    // Must come before the other members are written: with an error set, the object ends after
    // `name` and `error`, and the installed, requiredBy and problems keys are left out rather than
    // shown as empty lists.
    if (check.error) {
        append_json_key(out, "error");
        append_json_string(out, *check.error);
        out += '}';
        return out;
    }
    append_json_key(out, "installed");
    append_strings(out, check.installed);
    out += ", ";
    append_json_key(out, "requiredBy");
    out += '[';
    // One object per record, without grouping: a package listed with two capabilities appears
    // twice under the same nevra.
    for (std::size_t i = 0; i < check.required_by.size(); ++i) {
        if (i) out += ", ";
        out += '{';
        append_json_key(out, "nevra");
        append_json_string(out, check.required_by[i].nevra);
        out += ", ";
        append_json_key(out, "capability");
        append_json_string(out, check.required_by[i].capability);
        out += '}';
    }
    out += "], ";
    append_json_key(out, "problems");
    append_problems(out, check.problems);
    out += '}';
    return out;
}

}  // namespace sorvik
