// rpm's checks of a transaction without running it (see rpm_test_transaction.h).
#include "rpm/rpm_test_transaction.h"

#include <rpm/rpmlib.h>
#include <rpm/rpmprob.h>
#include <rpm/rpmps.h>
#include <rpm/rpmte.h>
#include <unistd.h>

#include <cstdlib>

namespace sorvik {
namespace {

using ElementIterator = CHandle<rpmtsi_s, rpmtsiFree>;

// What kind of problem rpm reports, by its own type of it.
ProblemKind kind_of(rpmProblemType type) {
    switch (type) {
        case RPMPROB_BADARCH:
        case RPMPROB_BADOS:
            return ProblemKind::Architecture;
        case RPMPROB_PKG_INSTALLED:
            return ProblemKind::AlreadyInstalled;
        case RPMPROB_REQUIRES:
            return ProblemKind::MissingDependency;
        case RPMPROB_CONFLICT:
        case RPMPROB_OBSOLETES:
            return ProblemKind::Conflict;
        case RPMPROB_NEW_FILE_CONFLICT:
        case RPMPROB_FILE_CONFLICT:
            return ProblemKind::FileConflict;
        case RPMPROB_OLDPACKAGE:
            return ProblemKind::NewerInstalled;
        case RPMPROB_DISKSPACE:
        case RPMPROB_DISKNODES:
            return ProblemKind::DiskSpace;
        case RPMPROB_VERIFY:
            return ProblemKind::BadSignature;
        default:
            return ProblemKind::Other;
    }
}

std::vector<Problem> problems_of(rpmts ts) {
    std::vector<Problem> problems;
    ProblemSet ps(rpmtsProblems(ts));
    ProblemIterator psi(rpmpsInitIterator(ps.get()));
    while (rpmProblem p = rpmpsiNext(psi.get())) {
        char* text = rpmProblemString(p);
        problems.push_back({kind_of(rpmProblemGetType(p)), text ? text : ""});
        std::free(text);
    }
    return problems;
}

std::string element_nevra(rpmte te) {
    auto text = [](const char* s) { return std::string(s ? s : ""); };
    std::string epoch = text(rpmteE(te));
    if (epoch == "0") epoch.clear();
    return text(rpmteN(te)) + "-" + (epoch.empty() ? "" : epoch + ":") + text(rpmteV(te)) + "-" +
           text(rpmteR(te)) + "." + text(rpmteA(te));
}

TransactionSet system_transaction_set() {
    init_rpm_library();
    TransactionSet ts(rpmtsCreate());
    rpmtsSetRootDir(ts.get(), "/");
    // rpm loads its plugins as the first package is added, unless told
    // not to: nothing here may act on the system through them.
    rpmtsSetFlags(ts.get(), RPMTRANS_FLAG_NOPLUGINS);
    return ts;
}

}  // namespace

// A package file of the test run: rpm asks for it by its key (the address
// of this record) when it verifies the file.
struct FileElement {
    UniqueFd file;
    FdPtr opened;  // while rpm reads it
};

struct TestTransaction::State {
    // Everything, for the dependency check and the order.
    TransactionSet whole = system_transaction_set();
    // Only what can be read from files (and the removals), for the test run.
    TransactionSet run = system_transaction_set();
    std::vector<std::unique_ptr<FileElement>> files;
    bool without_docs = false;
    bool check_disk_space = true;
};

namespace {

void* open_file_for_rpm(const void*, rpmCallbackType what, rpm_loff_t, rpm_loff_t, fnpyKey key,
                        rpmCallbackData) {
    auto* element = const_cast<FileElement*>(static_cast<const FileElement*>(key));
    if (!element) return nullptr;
    switch (what) {
        case RPMCALLBACK_INST_OPEN_FILE:
            // A duplicate shares the offset: every read starts from the top.
            if (lseek(element->file.get(), 0, SEEK_SET) != 0) return nullptr;
            element->opened.reset(fdDup(element->file.get()));
            return element->opened.get();
        case RPMCALLBACK_INST_CLOSE_FILE:
            element->opened.reset();
            return nullptr;
        default:
            return nullptr;
    }
}

}  // namespace

TestTransaction::TestTransaction() : state_(std::make_unique<State>()) {
    rpmtsSetNotifyCallback(state_->run.get(), open_file_for_rpm, nullptr);
}

TestTransaction::~TestTransaction() = default;

void TestTransaction::set_verify_level(int level) { rpmtsSetVfyLevel(state_->run.get(), level); }

void TestTransaction::set_run_settings(bool without_docs, bool check_disk_space) {
    state_->without_docs = without_docs;
    state_->check_disk_space = check_disk_space;
}

std::optional<Problem> TestTransaction::add_file(const UniqueFd& file, const std::string& shown,
                                                 bool upgrade) {
    auto element = std::make_unique<FileElement>();
    element->file.reset(dup(file.get()));
    if (!element->file || lseek(element->file.get(), 0, SEEK_SET) != 0)
        return Problem{ProblemKind::Other, "failed to open(generic error): " + shown};
    FdPtr fd(fdDup(element->file.get()));
    Header raw = nullptr;
    const rpmRC rc = fd && !Ferror(fd.get())
                         ? rpmReadPackageFile(state_->run.get(), fd.get(), shown.c_str(), &raw)
                         : RPMRC_FAIL;
    HeaderPtr header(raw);
    // The library's transaction takes a package whose signature it cannot
    // check (no key, not signed), never one whose digests or signature fail.
    switch (rc) {
        case RPMRC_OK:
        case RPMRC_NOKEY:
        case RPMRC_NOTTRUSTED:
        case RPMRC_NOTFOUND:
            break;
        case RPMRC_FAIL:
            return Problem{ProblemKind::BadSignature, "signature does not verify for " + shown};
        default:
            return Problem{ProblemKind::Other, "failed to open(generic error): " + shown};
    }
    if (!header) return Problem{ProblemKind::Other, "failed to open(generic error): " + shown};
    const fnpyKey key = element.get();
    if (rpmtsAddInstallElement(state_->whole.get(), header.get(), key, upgrade, nullptr) != 0 ||
        rpmtsAddInstallElement(state_->run.get(), header.get(), key, upgrade, nullptr) != 0)
        return Problem{ProblemKind::Other, "failed to add install element: " + shown};
    state_->files.push_back(std::move(element));
    return std::nullopt;
}

bool TestTransaction::add_header(Header h, bool upgrade) {
    return rpmtsAddInstallElement(state_->whole.get(), h, nullptr, upgrade, nullptr) == 0;
}

namespace {

bool add_removal_to(rpmts ts, unsigned int db_instance) {
    if (!open_database(ts)) return false;
    MatchIterator mi(rpmtsInitIterator(ts, RPMDBI_PACKAGES, &db_instance, sizeof db_instance));
    Header h = mi ? rpmdbNextIterator(mi.get()) : nullptr;
    return h && rpmtsAddEraseElement(ts, h, -1) == 0;
}

}  // namespace

bool TestTransaction::add_removal(unsigned int db_instance) {
    return add_removal_to(state_->whole.get(), db_instance) &&
           add_removal_to(state_->run.get(), db_instance);
}

bool TestTransaction::add_run_removal(unsigned int db_instance) {
    return add_removal_to(state_->run.get(), db_instance);
}

std::vector<Problem> TestTransaction::dependency_problems() {
    // The result only says whether the check could run; the problems tell.
    rpmtsCheck(state_->whole.get());
    return problems_of(state_->whole.get());
}

std::vector<OrderedElement> TestTransaction::order() {
    rpmtsOrder(state_->whole.get());
    std::vector<OrderedElement> elements;
    ElementIterator tsi(rpmtsiInit(state_->whole.get()));
    while (rpmte te = rpmtsiNext(tsi.get(), static_cast<rpmElementTypes>(0)))
        elements.push_back({rpmteType(te) == TR_ADDED, element_nevra(te)});
    return elements;
}

std::vector<Problem> TestTransaction::run_problems() {
    rpmts ts = state_->run.get();
    if (rpmtsNElements(ts) == 0) return {};
    rpmtsOrder(ts);
    // Checks only: no lock, the database read-only, no scriptlet, no
    // plugin; the problems are built and nothing is installed.
    rpmtsSetFlags(ts, static_cast<rpmtransFlags>(
                          RPMTRANS_FLAG_TEST | RPMTRANS_FLAG_BUILD_PROBS | RPMTRANS_FLAG_NOPLUGINS |
                          (state_->without_docs ? RPMTRANS_FLAG_NODOCS : 0)));
    const bool ran =
        rpmtsRun(ts, nullptr,
                 state_->check_disk_space ? RPMPROB_FILTER_NONE : RPMPROB_FILTER_DISKSPACE) >= 0;
    std::vector<Problem> problems = problems_of(ts);
    if (!ran && problems.empty())
        problems.push_back({ProblemKind::Other, "the test transaction could not be run"});
    return problems;
}

int TestTransaction::verified(std::size_t n) const {
    if (n >= state_->files.size()) return 0;
    const fnpyKey key = state_->files[n].get();
    for (int i = 0; i < rpmtsNElements(state_->run.get()); ++i) {
        rpmte te = rpmtsElement(state_->run.get(), i);
        if (rpmteType(te) == TR_ADDED && rpmteKey(te) == key) return rpmteVerified(te);
    }
    return 0;
}

}  // namespace sorvik
