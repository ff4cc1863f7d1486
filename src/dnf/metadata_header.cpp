// A repository package's metadata as an rpm header (see metadata_header.h).
#include "dnf/metadata_header.h"

#include <rpm/rpmds.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sorvik {
namespace {

using Strv = CHandle<char*, g_strfreev>;

// One dependency of a solvable in the header's three parallel arrays.
struct HeaderDeps {
    // Entry i of each array describes the same dependency, so whoever adds to one must add to all
    // three.
    std::vector<std::string> names, versions;
    std::vector<uint32_t> flags;
};

// A comparison such as "foo >= 1.2" becomes name "foo", version "1.2" and the flags GREATER and
// EQUAL; a bare "foo" skips the branch and gets an empty version. Either way extra_flags is kept.
void add_dependency(Pool* pool, Id dep, uint32_t extra_flags, HeaderDeps& deps) {
    uint32_t flags = extra_flags;
    if (ISRELDEP(dep)) {
        const Reldep* rd = GETRELDEP(pool, dep);
        // The values 1 to 7 are the combinations of the bits for greater, equal and less; larger
        // ones are operators such as "and" or "if", which have no name and version to split.
        if (rd->flags >= 1 && rd->flags <= 7) {  // a plain comparison
            if (rd->flags & REL_LT) flags |= RPMSENSE_LESS;
            if (rd->flags & REL_GT) flags |= RPMSENSE_GREATER;
            if (rd->flags & REL_EQ) flags |= RPMSENSE_EQUAL;
            deps.names.emplace_back(pool_id2str(pool, rd->name));
            deps.versions.emplace_back(pool_id2str(pool, rd->evr));
            deps.flags.push_back(flags);
            return;
        }
    }
    // Anything else ("(a or b)") in its text form: rpm reads a rich
    // dependency from its name.
    deps.names.emplace_back(pool_dep2str(pool, dep));
    // The empty version keeps the arrays in step.
    deps.versions.emplace_back("");
    deps.flags.push_back(flags);
}

void put_deps(Header h, const HeaderDeps& deps, rpmTagVal name_tag, rpmTagVal version_tag,
              rpmTagVal flags_tag) {
    if (deps.names.empty()) return;
    // These pointers borrow from the strings in `deps`, which must stay unaltered until the header
    // has copied them in the calls below.
    std::vector<const char*> names, versions;
    for (const auto& n : deps.names) names.push_back(n.c_str());
    for (const auto& v : deps.versions) versions.push_back(v.c_str());
    headerPutStringArray(h, name_tag, names.data(), names.size());
    headerPutStringArray(h, version_tag, versions.data(), versions.size());
    headerPutUint32(h, flags_tag, deps.flags.data(), deps.flags.size());
}

}  // namespace

// Fills a new header in three steps: identity, dependencies, files. `pkg` must come from the sack
// of `ctx`, since its id is looked up in that sack's pool.
HeaderPtr metadata_header(RepoContextState& ctx, DnfPackage* pkg) {
    Pool* pool = dnf_sack_get_pool(ctx.sack.get());
    HeaderPtr h(headerNew());
    Header raw = h.get();
    headerPutString(raw, RPMTAG_NAME, dnf_package_get_name(pkg));
    headerPutString(raw, RPMTAG_VERSION, dnf_package_get_version(pkg));
    headerPutString(raw, RPMTAG_RELEASE, dnf_package_get_release(pkg));
    headerPutString(raw, RPMTAG_ARCH, dnf_package_get_arch(pkg));
    headerPutString(raw, RPMTAG_OS, "linux");
    // A binary package: rpm treats a header without it as a source package.
    headerPutString(raw, RPMTAG_SOURCERPM, "metadata");
    // An epoch of 0 gets no tag, which rpm reads as no epoch.
    if (const auto epoch = static_cast<uint32_t>(dnf_package_get_epoch(pkg)))
        headerPutUint32(raw, RPMTAG_EPOCH, &epoch, 1);

    Solvable* s = pool_id2solvable(pool, dnf_package_get_id(pkg));
    Queue q;
    queue_init(&q);
    // One queue serves every lookup, so it is emptied first. A negative marker selects the entries
    // before it in the solvable's array, a positive one those after it.
    auto deps_of = [&](Id key, Id marker, uint32_t extra_flags, HeaderDeps& deps) {
        queue_empty(&q);
        solvable_lookup_deparray(s, key, &q, marker);
        for (int i = 0; i < q.count; ++i) add_dependency(pool, q.elements[i], extra_flags, deps);
    };
    HeaderDeps provides, requires_, conflicts, obsoletes;
    deps_of(SOLVABLE_PROVIDES, -1, 0, provides);
    deps_of(SOLVABLE_REQUIRES, -SOLVABLE_PREREQMARKER, 0, requires_);
    // The second pass over the requirements appends those needed before installation to the same
    // list, with the flag that tells rpm so.
    deps_of(SOLVABLE_REQUIRES, SOLVABLE_PREREQMARKER, RPMSENSE_SCRIPT_PRE, requires_);
    deps_of(SOLVABLE_CONFLICTS, -1, 0, conflicts);
    deps_of(SOLVABLE_OBSOLETES, -1, 0, obsoletes);
    queue_free(&q);
    put_deps(raw, provides, RPMTAG_PROVIDENAME, RPMTAG_PROVIDEVERSION, RPMTAG_PROVIDEFLAGS);
    put_deps(raw, requires_, RPMTAG_REQUIRENAME, RPMTAG_REQUIREVERSION, RPMTAG_REQUIREFLAGS);
    put_deps(raw, conflicts, RPMTAG_CONFLICTNAME, RPMTAG_CONFLICTVERSION, RPMTAG_CONFLICTFLAGS);
    put_deps(raw, obsoletes, RPMTAG_OBSOLETENAME, RPMTAG_OBSOLETEVERSION, RPMTAG_OBSOLETEFLAGS);

    // The files the metadata lists, which satisfy file dependencies.
    Strv files(dnf_package_get_files(pkg));
    // Splits each path as rpm stores it: "/usr/bin/a", "/usr/bin/b" and "/etc/c" give dirs
    // "/usr/bin/" and "/etc/", bases "a", "b", "c" and indexes 0, 0, 1.
    std::vector<std::string> dirs;
    std::map<std::string, uint32_t> dir_index;
    std::vector<std::string> bases;
    std::vector<uint32_t> indexes;
    for (char** f = files.get(); f && *f; ++f) {
        const std::string path = *f;
        const auto slash = path.rfind('/');
        if (slash == std::string::npos) continue;
        // The directory keeps its trailing slash, so "/a" splits into "/" and "a".
        const std::string dir = path.substr(0, slash + 1);
        // A new directory gets the position it is about to take in `dirs`; for a known one emplace
        // changes nothing and returns the number it already has.
        auto [at, added] = dir_index.emplace(dir, static_cast<uint32_t>(dirs.size()));
        if (added) dirs.push_back(dir);
        bases.push_back(path.substr(slash + 1));
        indexes.push_back(at->second);
    }
    if (!bases.empty()) {
        std::vector<const char*> base_texts, dir_texts;
        for (const auto& b : bases) base_texts.push_back(b.c_str());
        for (const auto& d : dirs) dir_texts.push_back(d.c_str());
        headerPutStringArray(raw, RPMTAG_BASENAMES, base_texts.data(), base_texts.size());
        headerPutStringArray(raw, RPMTAG_DIRNAMES, dir_texts.data(), dir_texts.size());
        headerPutUint32(raw, RPMTAG_DIRINDEXES, indexes.data(), indexes.size());
        // rpm takes a file list only with these beside it; the metadata has
        // none of them, and ordering and the dependency check use none.
        const std::vector<uint16_t> modes(bases.size(), 0100644);
        // One value per file, as in `bases`.
        const std::vector<uint32_t> zeros(bases.size(), 0);
        std::vector<const char*> owners(bases.size(), "root");
        headerPutUint16(raw, RPMTAG_FILEMODES, modes.data(), modes.size());
        headerPutUint32(raw, RPMTAG_FILEFLAGS, zeros.data(), zeros.size());
        headerPutUint32(raw, RPMTAG_FILESIZES, zeros.data(), zeros.size());
        headerPutStringArray(raw, RPMTAG_FILEUSERNAME, owners.data(), owners.size());
        headerPutStringArray(raw, RPMTAG_FILEGROUPNAME, owners.data(), owners.size());
    }
    return h;
}

}  // namespace sorvik
