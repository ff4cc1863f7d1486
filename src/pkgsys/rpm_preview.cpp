// The previews' librpm side: signature state and dependency checks (see rpm_preview.h).
#include "pkgsys/rpm_preview.h"

#include <fcntl.h>
#include <rpm/rpmdb.h>
#include <rpm/rpmio.h>
#include <rpm/rpmlib.h>
#include <rpm/rpmpgp.h>
#include <rpm/rpmps.h>
#include <rpm/rpmtd.h>
#include <rpm/rpmts.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "pkgsys/package_file.h"
#include "pkgsys/rpm_header.h"

namespace sorvik {
namespace {

// Answers three questions with librpm without running a transaction: how a package file's
// signature stands, what would stop its direct installation, and what a removal would break. The
// signature check opens the file once and may read it twice, each time through a new transaction
// set with its own verification flags. The install and removal checks instead fill a transaction
// set with elements, run the dependency check and read the problems left in that set. Handles and
// strings that librpm gives away are put into small owners, so early returns free them.
struct ProblemSetDeleter {
    void operator()(rpmps ps) const { rpmpsFree(ps); }
};
using ProblemSet = std::unique_ptr<rpmps_s, ProblemSetDeleter>;

struct ProblemIteratorDeleter {
    void operator()(rpmpsi psi) const { rpmpsFreeIterator(psi); }
};
using ProblemIterator = std::unique_ptr<rpmpsi_s, ProblemIteratorDeleter>;

struct DigParamsDeleter {
    void operator()(pgpDigParams p) const { pgpDigParamsFree(p); }
};
using DigParams = std::unique_ptr<pgpDigParams_s, DigParamsDeleter>;

struct MallocFree {
    void operator()(char* p) const { std::free(p); }
};
using MallocText = std::unique_ptr<char, MallocFree>;

// Takes over a malloc'd string from librpm and frees it after copying; null becomes an empty
// string.
std::string take_text(char* raw) {
    MallocText owned(raw);
    return owned ? std::string(owned.get()) : std::string();
}

// name-version-release.arch with the epoch where the package has one.
std::string nevra_of(Header h) { return take_text(headerGetAsString(h, RPMTAG_NEVRA)); }

// The header read from an open file through a transaction set of its own,
// with the given verification flags; rc is librpm's verdict.
struct FileRead {
    // Starts as a failure so that the early returns in read_with_flags report one without setting
    // it.
    rpmRC rc = RPMRC_FAIL;
    HeaderPtr header;
};

// `file` stays open and owned by the caller, so the same file can be read again with other flags
// even if the path has since changed.
FileRead read_with_flags(const UniqueFd& file, const std::string& path, rpmVSFlags flags) {
    init_rpm_library();
    FileRead result;
    // Created directly instead of through new_transaction_set(), which turns signature checks off;
    // here the caller's flags decide.
    TransactionSet ts(rpmtsCreate());
    rpmtsSetRootDir(ts.get(), "/");
    rpmtsSetVSFlags(ts.get(), flags);
    // A duplicate shares the file offset: every read starts from the top.
    if (lseek(file.get(), 0, SEEK_SET) != 0) return result;
    // librpm gets a descriptor of its own, so closing it leaves the caller's open.
    FdPtr fd(fdDup(file.get()));
    if (!fd || Ferror(fd.get())) return result;
    Header raw = nullptr;
    result.rc = rpmReadPackageFile(ts.get(), fd.get(), path.c_str(), &raw);
    // Kept whatever the verdict: a read that ends in a missing key can still yield a header, and
    // check_signature takes the key id from it.
    result.header.reset(raw);
    return result;
}

// The signature tags a package may carry, newest kind first.
const rpmTagVal kSignatureTags[] = {RPMTAG_RSAHEADER, RPMTAG_DSAHEADER, RPMTAG_SIGPGP,
                                    RPMTAG_SIGGPG};

// Tells only that a signature tag is present; nothing is verified here.
bool has_signature(Header h) {
    for (rpmTagVal tag : kSignatureTags)
        if (headerIsEntry(h, tag)) return true;
    return false;
}

// Tries the tags in order and returns the id from the first signature that parses and has one. A
// tag that is absent or unreadable passes the turn to the next, and an empty string means none
// gave an id.
std::string signing_key_id(Header h) {
    for (rpmTagVal tag : kSignatureTags) {
        rpmtd_s td{};
        if (!headerGet(h, tag, &td, HEADERGET_MINMEM)) continue;
        pgpDigParams raw = nullptr;
        const bool parsed = pgpPrtParams(static_cast<const uint8_t*>(td.data), td.count,
                                         PGPTAG_SIGNATURE, &raw) == 0;
        rpmtdFreeData(&td);
        // Owned before the result is tested, so the parameters are freed on each `continue` as
        // well.
        DigParams params(raw);
        if (!parsed || !params) continue;
        const uint8_t* id = pgpDigParamsSignID(params.get());
        if (!id) continue;
        static const char* kHex = "0123456789abcdef";
        std::string text;
        // The id is eight bytes, written high half first as 16 lowercase digits: the byte 0x4F
        // becomes "4f".
        for (int i = 0; i < 8; ++i) {
            text += kHex[id[i] >> 4];
            text += kHex[id[i] & 0xF];
        }
        return text;
    }
    return "";
}

// The texts are copied out, so they outlive the problem set. The iterator is declared after the
// set and is therefore freed before it.
std::vector<std::string> problem_texts(rpmts ts) {
    std::vector<std::string> texts;
    ProblemSet ps(rpmtsProblems(ts));
    ProblemIterator psi(rpmpsInitIterator(ps.get()));
    while (rpmProblem p = rpmpsiNext(psi.get())) texts.push_back(take_text(rpmProblemString(p)));
    return texts;
}

}  // namespace

// Returns string literals, which callers must not free.
const char* signature_text(SignatureState state) {
    switch (state) {
        case SignatureState::Trusted:
            return "trusted";
        case SignatureState::UnknownKey:
            return "unknown key";
        case SignatureState::Bad:
            return "bad";
        case SignatureState::Unsigned:
        default:
            return "unsigned";
    }
}

// Absent means the file could not be opened or was not recognised as a package; any other failed
// verification is reported as a state.
std::optional<SignatureCheck> check_signature(const std::string& path) {
    UniqueFd file = open_package_file(path);
    if (!file) return std::nullopt;
    // Every digest and signature checked, against the database's keyring.
    FileRead checked = read_with_flags(file, path, RPMVSF_DEFAULT);
    SignatureCheck result;
    switch (checked.rc) {
        case RPMRC_OK:
            // An OK verdict alone does not show that there was a signature, since a package
            // without one can pass on its digests; the tags tell the two apart.
            result.state = checked.header && has_signature(checked.header.get())
                               ? SignatureState::Trusted
                               : SignatureState::Unsigned;
            break;
        case RPMRC_NOKEY:
        case RPMRC_NOTTRUSTED:  // a key is there, but not one to trust
            result.state = SignatureState::UnknownKey;
            break;
        default: {
            // Read again without the signatures to tell a damaged signature
            // from a file that is no package at all, and to find the key.
            FileRead plain = read_with_flags(file, path, _RPMVSF_NOSIGNATURES);
            // Both conditions are needed: a failure other than "not found" is reported as bad even
            // when the second read yields no header, and the key id then stays empty.
            if (checked.rc == RPMRC_NOTFOUND && !plain.header) return std::nullopt;
            result.state = SignatureState::Bad;
            if (plain.header) result.key_id = signing_key_id(plain.header.get());
            return result;
        }
    }
    // Reached only for the OK and key-related verdicts; the default case has already returned with
    // the id from its second read.
    if (checked.header) result.key_id = signing_key_id(checked.header.get());
    return result;
}

// The tests run from the most specific to the general: a directory would also fail the
// regular-file test and get the vaguer message. A regular file that passes them all gets the last
// text, which blames its contents.
std::string file_failure_reason(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (access(path.c_str(), R_OK) != 0) return std::strerror(errno);
    return "not a readable package file";
}

std::optional<DirectInstallCheck> check_direct_install(const std::string& path) {
    UniqueFd file = open_package_file(path);
    // One set serves the header read, the database lookup and the dependency check.
    TransactionSet ts = new_transaction_set();
    HeaderPtr header = read_rpm_header(file, path, ts.get());
    if (!header) return std::nullopt;
    DirectInstallCheck check;
    check.nevra = nevra_of(header.get());
    // The 64-bit size tag, so that sizes of 4 GiB and more are not cut off.
    check.install_size = headerGetNumber(header.get(), RPMTAG_LONGSIZE);
    // rpm -i refuses a package whose very NVRA is installed before it checks
    // anything else.
    const std::string nvra = format_nvra(header.get());
    const char* name = headerGetString(header.get(), RPMTAG_NAME);
    // The comparison leaves out the epoch, so an installed package that differs only in epoch
    // counts as the same. A match is recorded and the dependency check still runs, so both sorts
    // of problem can be reported together.
    for (const HeaderPtr& h : match_installed(name ? name : "", ts.get()).headers)
        if (format_nvra(h.get()) == nvra)
            check.problems.push_back("package " + nvra + " is already installed");
    // The 0 asks for a plain install, not an upgrade, so installed versions of the same name are
    // not scheduled for erasure.
    if (rpmtsAddInstallElement(ts.get(), header.get(), path.c_str(), 0, nullptr) != 0) {
        check.problems.push_back("cannot add " + check.nevra + " to a transaction");
        return check;
    }
    // Nonzero means the check itself could not be done. Unmet dependencies still return 0 and are
    // found in the problem set.
    if (rpmtsCheck(ts.get()) != 0) {
        check.problems.push_back("the dependency check failed");
        return check;
    }
    for (auto& text : problem_texts(ts.get())) check.problems.push_back(std::move(text));
    return check;
}

// An operand that matches nothing gives an empty result without an error, which keeps it distinct
// from a database that cannot be read.
RemovalCheck check_removal(const std::string& operand) {
    RemovalCheck check;
    TransactionSet ts = new_transaction_set();
    // What uninstallPkg would remove: the same matching.
    std::optional<std::vector<HeaderPtr>> named = installed_named_by(operand, ts.get());
    if (!named) {
        check.error = "cannot read the rpm database";
        return check;
    }
    const std::vector<HeaderPtr>& matched = *named;
    for (const HeaderPtr& h : matched) {
        check.installed.push_back(nevra_of(h.get()));
        // All matches go into one set before the check, so if two of them need each other, neither
        // is reported as broken by the removal.
        rpmtsAddEraseElement(ts.get(), h.get(), headerGetInstance(h.get()));
    }
    if (matched.empty()) return check;
    if (rpmtsCheck(ts.get()) != 0) {
        check.error = "the dependency check failed";
        // The names gathered so far are dropped, so a result with this error does not also list
        // packages.
        check.installed.clear();
        return check;
    }
    ProblemSet ps(rpmtsProblems(ts.get()));
    ProblemIterator psi(rpmpsInitIterator(ps.get()));
    while (rpmProblem p = rpmpsiNext(psi.get())) {
        // Only unmet requirements name a dependent; problems of other types are passed over.
        if (rpmProblemGetType(p) != RPMPROB_REQUIRES) continue;
        // For a removal the problem's other package is the one that needs
        // what goes away.
        const char* dependent = rpmProblemGetAltNEVR(p);
        const char* capability = rpmProblemGetStr(p);
        // One entry per broken requirement, so a package that needs two lost capabilities can
        // appear twice.
        check.required_by.push_back({dependent ? dependent : "", capability ? capability : ""});
    }
    return check;
}

}  // namespace sorvik
