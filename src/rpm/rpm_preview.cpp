// The previews' librpm side: signature state and dependency checks (see rpm_preview.h).
#include "rpm/rpm_preview.h"

#include <fcntl.h>
#include <rpm/rpmcli.h>
#include <rpm/rpmdb.h>
#include <rpm/rpmio.h>
#include <rpm/rpmlib.h>
#include <rpm/rpmlog.h>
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

#include "rpm/package_file.h"
#include "rpm/protected_packages.h"
#include "rpm/rpm_header.h"
#include "rpm/rpm_test_transaction.h"

namespace sorvik {
namespace {

using DigParams = CHandle<pgpDigParams_s, pgpDigParamsFree>;
using MallocText = CHandle<char, free>;

std::string take_text(char* raw) {
    MallocText owned(raw);
    return owned ? std::string(owned.get()) : std::string();
}

// name-version-release.arch with the epoch where the package has one.
std::string nevra_of(Header h) { return take_text(headerGetAsString(h, RPMTAG_NEVRA)); }

// The header read from an open file through a transaction set of its own,
// with the given verification flags; rc is librpm's verdict.
struct FileRead {
    rpmRC rc = RPMRC_FAIL;
    HeaderPtr header;
};

FileRead read_with_flags(const UniqueFd& file, const std::string& path, rpmVSFlags flags) {
    init_rpm_library();
    FileRead result;
    TransactionSet ts(rpmtsCreate());
    rpmtsSetRootDir(ts.get(), "/");
    rpmtsSetVSFlags(ts.get(), flags);
    // A duplicate shares the file offset: every read starts from the top.
    if (lseek(file.get(), 0, SEEK_SET) != 0) return result;
    FdPtr fd(fdDup(file.get()));
    if (!fd || Ferror(fd.get())) return result;
    Header raw = nullptr;
    result.rc = rpmReadPackageFile(ts.get(), fd.get(), path.c_str(), &raw);
    result.header.reset(raw);
    return result;
}

// The signature tags a package may carry, newest kind first.
const rpmTagVal SIGNATURE_TAGS[] = {RPMTAG_RSAHEADER, RPMTAG_DSAHEADER, RPMTAG_SIGPGP,
                                    RPMTAG_SIGGPG};

bool has_signature(Header h) {
    for (rpmTagVal tag : SIGNATURE_TAGS)
        if (headerIsEntry(h, tag)) return true;
    return false;
}

// While alive, librpm's records are dropped (every callback sorvik sets
// takes no data).
class QuietRpmLog {
  public:
    QuietRpmLog() : outer_(rpmlogSetCallback(drop, nullptr)) {}
    ~QuietRpmLog() { rpmlogSetCallback(outer_, nullptr); }
    QuietRpmLog(const QuietRpmLog&) = delete;
    QuietRpmLog& operator=(const QuietRpmLog&) = delete;

  private:
    static int drop(rpmlogRec, rpmlogCallbackData) { return 0; }
    rpmlogCallback outer_;
};

std::string signing_key_id(Header h) {
    for (rpmTagVal tag : SIGNATURE_TAGS) {
        rpmtd_s td{};
        if (!headerGet(h, tag, &td, HEADERGET_MINMEM)) continue;
        pgpDigParams raw = nullptr;
        const bool parsed = pgpPrtParams(static_cast<const uint8_t*>(td.data), td.count,
                                         PGPTAG_SIGNATURE, &raw) == 0;
        rpmtdFreeData(&td);
        DigParams params(raw);
        if (!parsed || !params) continue;
        const uint8_t* id = pgpDigParamsSignID(params.get());
        if (!id) continue;
        static const char* HEX = "0123456789abcdef";
        std::string text;
        for (int i = 0; i < 8; ++i) {
            text += HEX[id[i] >> 4];
            text += HEX[id[i] & 0xF];
        }
        return text;
    }
    return "";
}

}  // namespace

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

std::optional<SignatureCheck> check_signature(const std::string& path) {
    UniqueFd file = open_package_file(path);
    if (!file) return std::nullopt;
    // The header alone, its signatures and digests checked against the
    // database's keyring: what kind of signature failure there is.
    FileRead header_checked = read_with_flags(file, path, RPMVSF_DEFAULT);
    // With every check off, for the key id: a header that fails its checks
    // still names the key it claims to be signed with.
    FileRead plain = read_with_flags(file, path, _RPMVSF_NODIGESTS | _RPMVSF_NOSIGNATURES);
    if (!plain.header && !header_checked.header) return std::nullopt;  // no package at all
    SignatureCheck result;
    const Header h = plain.header ? plain.header.get() : header_checked.header.get();
    result.key_id = signing_key_id(h);
    const bool signed_file = has_signature(h);

    // The whole file, the payload's digests and the signatures over header
    // and payload included, as rpm verifies it before it installs (and as
    // rpm -K judges it): read through rpm's own test of a transaction.
    TestTransaction whole;
    whole.set_verify_level(RPMSIG_DIGEST_TYPE);
    const bool added = !whole.add_file(file, path, false);
    if (added) whole.run_problems();
    const int verified = added ? whole.verified(0) : 0;
    if (header_checked.rc == RPMRC_FAIL || !(verified & RPMSIG_DIGEST_TYPE) ||
        (verified & RPMSIG_UNVERIFIED_TYPE)) {
        result.state = SignatureState::Bad;
    } else if (!signed_file) {
        result.state = SignatureState::Unsigned;
    } else if (verified & RPMSIG_SIGNATURE_TYPE) {
        result.state = SignatureState::Trusted;
    } else if (header_checked.rc == RPMRC_NOKEY || header_checked.rc == RPMRC_NOTTRUSTED) {
        result.state = SignatureState::UnknownKey;  // a key is there, but not one to trust
    } else {
        result.state = SignatureState::Bad;  // the header's signature holds, the payload's not
    }
    return result;
}

struct PackageTrust::State {
    TransactionSet ts;
};

PackageTrust::PackageTrust() : state_(std::make_unique<State>()) {
    init_rpm_library();
    state_->ts.reset(rpmtsCreate());
    rpmtsSetRootDir(state_->ts.get(), "/");
    rpmtsSetVSFlags(state_->ts.get(), RPMVSF_DEFAULT);
    rpmtsSetVfyFlags(state_->ts.get(), 0);
    rpmtsSetVfyLevel(state_->ts.get(), RPMSIG_DIGEST_TYPE | RPMSIG_SIGNATURE_TYPE);
}

PackageTrust::~PackageTrust() = default;

std::optional<SignatureCheck> PackageTrust::check(const std::string& path) {
    UniqueFd file = open_package_file(path);
    if (!file) return std::nullopt;
    const QuietRpmLog quiet;
    rpmts ts = state_->ts.get();
    FdPtr fd(fdDup(file.get()));
    if (!fd || Ferror(fd.get())) return std::nullopt;
    Header raw = nullptr;
    const rpmRC rc = rpmReadPackageFile(ts, fd.get(), path.c_str(), &raw);
    HeaderPtr header(raw);
    SignatureCheck result;
    if (!header) {
        if (rc != RPMRC_FAIL) return std::nullopt;  // no package at all
        result.state = SignatureState::Bad;
        return result;
    }
    result.key_id = signing_key_id(header.get());
    if (rc == RPMRC_NOKEY || rc == RPMRC_NOTTRUSTED) {
        result.state = SignatureState::UnknownKey;
    } else if (rc != RPMRC_OK) {
        result.state = SignatureState::Bad;
    } else if (!has_signature(header.get())) {
        result.state = SignatureState::Unsigned;
    } else {
        // The header holds: now every digest and signature of the whole file.
        struct rpmQVKArguments_s qva {};
        FdPtr whole(lseek(file.get(), 0, SEEK_SET) == 0 ? fdDup(file.get()) : nullptr);
        const bool verified = whole && !Ferror(whole.get()) &&
                              rpmVerifySignatures(&qva, ts, whole.get(), path.c_str()) == 0;
        result.state = verified ? SignatureState::Trusted : SignatureState::Bad;
    }
    return result;
}

namespace {

// Why a package file cannot be read.
FileRefusal file_failure(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {RefusalKind::Unreadable, std::strerror(errno)};
    if (S_ISDIR(st.st_mode)) return {RefusalKind::NotRegular, "is a directory"};
    if (!S_ISREG(st.st_mode)) return {RefusalKind::NotRegular, "not a regular file"};
    if (access(path.c_str(), R_OK) != 0) return {RefusalKind::Unreadable, std::strerror(errno)};
    return {RefusalKind::Unreadable, "not a readable package file"};
}

}  // namespace

DirectInstallCheck check_direct_install(const std::string& path) {
    UniqueFd file = open_package_file(path);
    TransactionSet ts = new_transaction_set();
    HeaderPtr header = read_rpm_header(file, path, ts.get());
    DirectInstallCheck check;
    if (!header) {
        check.refusal = file_failure(path);
        return check;
    }
    check.nevra = nevra_of(header.get());
    check.install_size = headerGetNumber(header.get(), RPMTAG_LONGSIZE);
    if (is_source_package(header.get())) {
        check.refusal = FileRefusal{RefusalKind::SourcePackage, SOURCE_PACKAGE_REFUSAL};
        return check;
    }
    // What rpm -i checks: the dependencies, then its test of the
    // transaction (the file's digests, its architecture, the same or a
    // newer package installed, file conflicts, disk space).
    TestTransaction transaction;
    if (auto refused = transaction.add_file(file, path, false)) {
        check.problems.push_back(*refused);
        return check;
    }
    check.problems = transaction.dependency_problems();
    for (auto& problem : transaction.run_problems()) check.problems.push_back(std::move(problem));
    return check;
}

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
        rpmtsAddEraseElement(ts.get(), h.get(), headerGetInstance(h.get()));
    }
    if (matched.empty()) return check;
    // uninstallPkg refuses what the system protects before rpm runs: then
    // that is the one reason it gives.
    check.problems = protection_problems(operand, removal_protection(matched, ts.get()));
    // rpm -e takes an operand for one package only.
    if (check.problems.empty() && matched.size() > 1) {
        std::string refusal = "\"" + operand + "\" specifies multiple packages:";
        for (const std::string& nevra : check.installed) refusal += "\n  " + nevra;
        check.problems.push_back({ProblemKind::MultiplePackages, std::move(refusal)});
    }
    if (rpmtsCheck(ts.get()) != 0) {
        check.error = "the dependency check failed";
        check.installed.clear();
        return check;
    }
    ProblemSet ps(rpmtsProblems(ts.get()));
    ProblemIterator psi(rpmpsInitIterator(ps.get()));
    while (rpmProblem p = rpmpsiNext(psi.get())) {
        if (rpmProblemGetType(p) != RPMPROB_REQUIRES) continue;
        // For a removal the problem's other package is the one that needs
        // what goes away.
        const char* dependent = rpmProblemGetAltNEVR(p);
        const char* capability = rpmProblemGetStr(p);
        check.required_by.push_back({dependent ? dependent : "", capability ? capability : ""});
    }
    return check;
}

}  // namespace sorvik
