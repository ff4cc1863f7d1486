// librpm: header reads, NVRA text, installed-package lookups.
#include "rpm/rpm_header.h"

#include <fcntl.h>
#include <rpm/rpmdb.h>
#include <rpm/rpmio.h>
#include <rpm/rpmlib.h>
#include <rpm/rpmlog.h>
#include <rpm/rpmtd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "rpm/package_file.h"

namespace sorvik {
namespace {

using IndexIterator = CHandle<rpmdbIndexIterator_s, rpmdbIndexIteratorFree>;

// librpm reports damaged files on standard error by default; the callers
// decide what to print instead, so its messages are dropped here.
int quiet_log(rpmlogRec, rpmlogCallbackData) { return 0; }

// headerGetString gives null for a tag the header lacks, and a std::string must not be built from
// null, so a missing tag reads as an empty string.
std::string get_text(Header h, rpmTagVal tag) {
    const char* s = headerGetString(h, tag);
    return s ? s : "";
}

}  // namespace

void init_rpm_library() {
    // The static's initializer runs once even when threads race here. The callback is set first,
    // so messages from reading the configuration are dropped too.
    static const bool ready = [] {
        rpmlogSetCallback(quiet_log, nullptr);
        rpmReadConfigFiles(nullptr, nullptr);
        return true;
    }();
    (void)ready;
}

bool open_database(rpmts ts) {
    init_rpm_library();
    // An open database handle ends the test at once, so callers may repeat this call cheaply on
    // the same transaction set.
    return rpmtsGetRdb(ts) || rpmtsOpenDB(ts, O_RDONLY) == 0;
}

TransactionSet new_transaction_set() {
    init_rpm_library();
    TransactionSet ts(rpmtsCreate());
    rpmtsSetRootDir(ts.get(), "/");
    rpmtsSetVSFlags(ts.get(), _RPMVSF_NOSIGNATURES);
    return ts;
}

HeaderPtr read_rpm_header(const UniqueFd& file, const std::string& path, rpmts ts) {
    if (!file) return nullptr;
    // rpmio reads through its own duplicate of the descriptor.
    FdPtr fd(fdDup(file.get()));
    if (!fd || Ferror(fd.get())) return nullptr;
    Header raw = nullptr;
    // The header may be filled in even when the result is not RPMRC_OK, so the handle takes
    // ownership before rc is tested and frees it on the early return.
    rpmRC rc = rpmReadPackageFile(ts, fd.get(), path.c_str(), &raw);
    HeaderPtr header(raw);
    if (rc != RPMRC_OK) return nullptr;
    return header;
}

HeaderPtr read_rpm_header(const std::string& path, rpmts ts) {
    // The temporary descriptor lives until the call returns; an empty one comes back as null.
    return read_rpm_header(open_package_file(path), path, ts);
}

HeaderStrings::HeaderStrings(Header h, rpmTagVal tag) : td_(rpmtdNew()) {
    if (headerGet(h, tag, td_, HEADERGET_MINMEM)) {
        // A numeric tag also has a count but yields no strings, so count_ stays 0 for other types.
        const rpmTagType type = rpmtdType(td_);
        if (type == RPM_STRING_ARRAY_TYPE || type == RPM_STRING_TYPE || type == RPM_I18NSTRING_TYPE)
            count_ = rpmtdCount(td_);
    }
}

HeaderStrings::~HeaderStrings() {
    // rpmtdFree releases only the container, so its data has to go first.
    rpmtdFreeData(td_);
    rpmtdFree(td_);
}

const char* HeaderStrings::operator[](std::size_t i) const {
    if (i >= count_) return "";
    // This moves the cursor inside td_ although the method is const: one object must not be read
    // from two threads at once.
    if (rpmtdSetIndex(td_, static_cast<int>(i)) < 0) return "";
    const char* s = rpmtdGetString(td_);
    return s ? s : "";
}

std::string format_nvra(Header h) {
    return get_text(h, RPMTAG_NAME) + "-" + get_text(h, RPMTAG_VERSION) + "-" +
           get_text(h, RPMTAG_RELEASE) + "." + get_text(h, RPMTAG_ARCH);
}

InstalledMatches match_installed(const std::string& name, rpmts ts) {
    InstalledMatches matches;
    // Opened here rather than by the iterator, which answers "no match" alike
    // for a database it cannot open.
    if (!open_database(ts)) {
        matches.database_read = false;
        return matches;
    }
    MatchIterator mi(rpmtsInitIterator(ts, RPMDBI_NAME, name.c_str(), name.size()));
    // The database did open, so a null iterator counts as no match and database_read stays true.
    if (!mi) return matches;
    while (Header h = rpmdbNextIterator(mi.get())) {
        matches.headers.emplace_back(headerLink(h));  // the iterator owns h
    }
    return matches;
}

std::optional<std::vector<unsigned int>> installed_records(const PackageLabel& label) {
    TransactionSet ts = new_transaction_set();
    InstalledMatches matches = match_installed(label.name, ts.get());
    if (!matches.database_read) return std::nullopt;
    std::vector<unsigned int> records;
    // The name lookup also returns other versions and arches. With foo-1-1.x86_64 and foo-1-1.i686
    // installed, a label for x86_64 keeps one record; an empty result means not installed.
    for (const HeaderPtr& h : matches.headers)
        if (package_label(h.get()) == label) records.push_back(headerGetInstance(h.get()));
    return records;
}

std::optional<std::string> rpmdb_cookie() {
    TransactionSet ts = new_transaction_set();
    if (!open_database(ts.get())) return std::nullopt;
    char* cookie = rpmdbCookie(rpmtsGetRdb(ts.get()));
    if (!cookie) return std::nullopt;
    std::string text = cookie;
    std::free(cookie);
    return text;
}

std::optional<InstalledIndex> installed_index(rpmts ts) {
    if (!open_database(ts)) return std::nullopt;
    IndexIterator ii(rpmdbIndexIteratorInit(rpmtsGetRdb(ts), RPMDBI_NAME));
    if (!ii) return std::nullopt;
    InstalledIndex index;
    const void* key = nullptr;
    std::size_t length = 0;
    while (rpmdbIndexIteratorNext(ii.get(), &key, &length) == 0) {
        // One name may hold several packages: three installed kernels give one key with three
        // numbers. The key is built from pointer and length, not up to a terminator.
        std::vector<unsigned int>& numbers =
            index[std::string(static_cast<const char*>(key), length)];
        for (unsigned int i = 0, n = rpmdbIndexIteratorNumPkgs(ii.get()); i < n; ++i)
            numbers.push_back(rpmdbIndexIteratorPkgOffset(ii.get(), i));
    }
    return index;
}

std::optional<std::vector<HeaderPtr>> installed_by_number(std::vector<unsigned int> numbers,
                                                          rpmts ts) {
    if (!open_database(ts)) return std::nullopt;
    std::vector<HeaderPtr> headers;
    // Duplicates are adjacent only after sorting: 7, 3, 7 becomes 3, 7, so no package is fetched
    // twice.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    // Without a key or numbers, an iterator over RPMDBI_PACKAGES stands for the whole database, so
    // an empty request ends before one is made.
    if (numbers.empty()) return headers;
    // One iterator for all, the records fetched by number: no index query
    // and no iterator per name. Made through the transaction set, so each
    // record's digests are checked as any lookup's are.
    MatchIterator mi(rpmtsInitIterator(ts, RPMDBI_PACKAGES, nullptr, 0));
    if (!mi || rpmdbAppendIterator(mi.get(), numbers.data(),
                                   static_cast<unsigned int>(numbers.size())) != 0)
        return headers;
    while (Header h = rpmdbNextIterator(mi.get())) {
        headers.emplace_back(headerLink(h));  // the iterator owns h
    }
    return headers;
}

PackageLabel package_label(Header h) {
    PackageLabel label;
    label.name = get_text(h, RPMTAG_NAME);
    // headerGetNumber gives 0 for a missing tag, so the entry test is what keeps no epoch apart
    // from epoch 0.
    if (headerIsEntry(h, RPMTAG_EPOCH)) label.epoch = headerGetNumber(h, RPMTAG_EPOCH);
    label.version = get_text(h, RPMTAG_VERSION);
    label.release = get_text(h, RPMTAG_RELEASE);
    label.arch = get_text(h, RPMTAG_ARCH);
    return label;
}

bool is_source_package(Header h) { return headerIsSource(h); }

std::optional<std::vector<HeaderPtr>> installed_named_by(const std::string& operand, rpmts ts) {
    if (!open_database(ts)) return std::nullopt;
    InstalledMatches exact = match_installed(operand, ts);
    // An exact name wins: operand foo-bar means the package foo-bar if installed, and version bar
    // of foo is then not considered.
    if (!exact.headers.empty()) return std::move(exact.headers);
    std::vector<HeaderPtr> named;
    const std::vector<std::string> names = candidate_names(operand);
    // The first candidate is the whole operand, already looked up above. For foo-1.2-3 the loop
    // tries foo-1.2, foo-1 and foo, and label_names then checks each package found against the
    // full operand.
    for (auto name = names.begin() + 1; name != names.end(); ++name) {
        for (HeaderPtr& h : match_installed(*name, ts).headers)
            if (label_names(package_label(h.get()), operand)) named.push_back(std::move(h));
    }
    return named;
}

}  // namespace sorvik
