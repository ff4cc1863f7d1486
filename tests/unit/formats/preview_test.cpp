/*
 * Pins the exact JSON text returned by the preview formatters: key order, spacing, escapes and how
 * unset values appear. The tests fill an InstallPreview or a RemovalCheck by hand, hand it to a
 * formatter and compare the string, so no repository or package database is read. Moving a key or
 * a space is enough to fail them. A check that failed outright has a shorter form, with an error
 * in place of the results.
 */
#include "formats/preview.h"

#include <gtest/gtest.h>

namespace sorvik {
namespace {

TEST(InstallPreview, Layout) {
    InstallPreview p;
    // The quotes must come back escaped, as must those in the key's user_id below, or the JSON
    // string would end early.
    p.file = "/tmp/a \"b\".rpm";
    p.package = "needsbase-1.0-1.noarch";
    p.signature = {SignatureState::UnknownKey, "0123456789abcdef"};
    p.actions.push_back({"install", "protobase-1.0-1.noarch", "web", 6144, 100, {}});
    // One package replaced, against none for the install above: "replaces" is a list in both
    // cases, empty rather than null.
    p.actions.push_back(
        {"upgrade", "demo-2.0-1.noarch", "@commandline", 0, 50, {"demo-1.0-1.noarch"}});
    // Differs on purpose from the actions' sum, 100 + 50 = 150: the output must show this field's
    // 120. No download total is set, and the expected 6144 agrees with the actions' 6144 + 0.
    p.install_size = 120;
    p.checked_after_download = {"protobase-1.0-1.noarch"};
    KeyToImport key;
    key.key.key_id = "5958310ba5f8c89a";
    key.key.fingerprint = "cd463e8f48dd955ade6c40e25958310ba5f8c89a";
    key.key.user_id = "Repo \"R\" <r@example.org>";
    key.from = "file:///etc/pki/rpm-gpg/KEY";
    key.repository = "web";
    // The two lists come out as one "packages" array, signed_packages first and maybe_packages
    // after it.
    key.signed_packages = {"a-1-1.noarch"};
    key.maybe_packages = {"protobase-1.0-1.noarch"};
    p.keys_to_import = {key};
    EXPECT_EQ(format_install_preview(p),
              "{\"file\": \"/tmp/a \\\"b\\\".rpm\", \"package\": \"needsbase-1.0-1.noarch\", "
              "\"signature\": \"unknown key\", \"keyId\": \"0123456789abcdef\", \"actions\": "
              "[{\"action\": \"install\", \"nevra\": \"protobase-1.0-1.noarch\", \"from\": "
              "\"web\", \"downloadSize\": 6144, \"installSize\": 100, \"replaces\": []}, "
              "{\"action\": \"upgrade\", \"nevra\": \"demo-2.0-1.noarch\", \"from\": "
              "\"@commandline\", \"downloadSize\": 0, \"installSize\": 50, \"replaces\": "
              "[\"demo-1.0-1.noarch\"]}], \"downloadSize\": 6144, \"installSize\": 120, "
              "\"problems\": [], \"isRepoError\": false, \"checkedAfterDownload\": "
              "[\"protobase-1.0-1.noarch\"], \"repoErrorReason\": null, \"keysToImport\": "
              "[{\"keyId\": \"5958310ba5f8c89a\", \"fingerprint\": "
              "\"cd463e8f48dd955ade6c40e25958310ba5f8c89a\", \"userId\": "
              "\"Repo \\\"R\\\" <r@example.org>\", \"from\": \"file:///etc/pki/rpm-gpg/KEY\", "
              "\"repository\": \"web\", \"packages\": [\"a-1-1.noarch\", "
              "\"protobase-1.0-1.noarch\"]}], \"skippedRepositories\": []}");
}

TEST(InstallPreview, UnsignedNegativeSizeAndProblems) {
    InstallPreview p;
    // The signature is left unset, which must read as "unsigned" with a null keyId.
    p.file = "x.rpm";
    p.package = "x-1-1.noarch";
    // The size is signed: a transaction that frees space must print -42, not a huge unsigned
    // number.
    p.install_size = -42;
    // Line breaks inside a text become \n escapes, so the preview stays on one line.
    p.problems = {{ProblemKind::Conflict, "line one\nline two"}};
    p.repo_error = true;
    p.repo_error_reason = "cannot update repo 'web':\ntimed out";
    EXPECT_EQ(format_install_preview(p),
              "{\"file\": \"x.rpm\", \"package\": \"x-1-1.noarch\", \"signature\": \"unsigned\", "
              "\"keyId\": null, \"actions\": [], \"downloadSize\": 0, \"installSize\": -42, "
              "\"problems\": [{\"kind\": \"conflict\", \"text\": \"line one\\nline two\"}], "
              "\"isRepoError\": true, "
              "\"checkedAfterDownload\": [], "
              "\"repoErrorReason\": \"cannot update repo 'web':\\ntimed out\", "
              "\"keysToImport\": [], \"skippedRepositories\": []}");
}

TEST(InstallPreview, SkippedRepositoriesLast) {
    InstallPreview p;
    p.file = "x.rpm";
    p.package = "x-1-1.noarch";
    p.skipped_repositories = {{"broken", "cannot update repo 'broken':\n\"timed out\""},
                              {"old", "loading failed"}};
    // Only the tail is compared, which fixes skippedRepositories as the last key and keeps the
    // order of its entries. The whole line is printed on failure.
    const std::string line = format_install_preview(p);
    EXPECT_TRUE(line.ends_with(
        "\"repoErrorReason\": null, \"keysToImport\": [], \"skippedRepositories\": [{\"repository\": \"broken\", "
        "\"reason\": \"cannot update repo 'broken':\\n\\\"timed out\\\"\"}, {\"repository\": "
        "\"old\", \"reason\": \"loading failed\"}]}"))
        << line;
}

TEST(InstallPreview, ErrorLine) {
    // The error form holds the file and the error alone, with the path's line break escaped as
    // well.
    EXPECT_EQ(format_install_preview_error("/root\n.rpm", "is a directory"),
              "{\"file\": \"/root\\n.rpm\", \"error\": \"is a directory\"}");
}

TEST(RemovalPreview, Layout) {
    RemovalCheck check;
    check.installed = {"protobase-1.0-1.noarch"};
    check.required_by = {{"needsbase-1.0-1.noarch", "protobase >= 1.0"}};
    EXPECT_EQ(format_removal_preview("protobase", check),
              "{\"name\": \"protobase\", \"installed\": [\"protobase-1.0-1.noarch\"], "
              "\"requiredBy\": [{\"nevra\": \"needsbase-1.0-1.noarch\", \"capability\": "
              "\"protobase >= 1.0\"}], \"problems\": []}");
    RemovalCheck two;
    // Two installed versions of one name are both listed, and the problem is reported beside them,
    // not instead of them.
    two.installed = {"demo-1.0-1.noarch", "demo-2.0-1.noarch"};
    two.problems = {{ProblemKind::MultiplePackages,
                     "\"demo\" specifies multiple packages:\n  demo-1.0-1.noarch"}};
    EXPECT_EQ(format_removal_preview("demo", two),
              "{\"name\": \"demo\", \"installed\": [\"demo-1.0-1.noarch\", \"demo-2.0-1.noarch\"], "
              "\"requiredBy\": [], \"problems\": [{\"kind\": \"multiple-packages\", \"text\": "
              "\"\\\"demo\\\" specifies multiple packages:\\n  demo-1.0-1.noarch\"}]}");
    RemovalCheck failed;
    // Once error is set, the installed, requiredBy and problems keys are all left out, so a reader
    // can't take empty lists for a result.
    failed.error = "cannot open the rpm database";
    EXPECT_EQ(format_removal_preview("a\tb", failed),
              "{\"name\": \"a\\tb\", \"error\": \"cannot open the rpm database\"}");
}

}  // namespace
}  // namespace sorvik
