// librpm's side of the previews: a package file's own signature state, the
// dependency check of installing a file directly, and the dependency check of
// removing installed packages. Nothing here changes the system or runs rpm.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/problem.h"
#include "rpm/file_refusal.h"

namespace sorvik {

enum class SignatureState { Trusted, UnknownKey, Unsigned, Bad };

// The texts the preview prints: "trusted", "unknown key", "unsigned", "bad".
const char* signature_text(SignatureState state);

struct SignatureCheck {
    SignatureState state = SignatureState::Unsigned;
    // The signing key's 64-bit id in lower-case hex; empty without a signature.
    std::string key_id;
};

// The whole file's signature state, its payload included, as rpm verifies
// it against the keys imported into the rpm database (as rpm -K judges it).
// Absent when the file cannot be opened as a regular file or holds no
// package at all; a package whose digests or signature fail is Bad. The key
// id is given whenever the file carries a signature, a failing one too.
std::optional<SignatureCheck> check_signature(const std::string& path);

// Package files' signatures and digests as a repository's gpgcheck judges
// them (libdnf's and dnf's trust rules): the signature over the header
// against the keys imported into the rpm database and, once that holds, the
// whole file's digests and signatures, its payload's included, the file read
// once. Lighter than check_signature (no test transaction; the database's
// keyring read once for all files), and silent: librpm's records of it,
// which name the file by its path, are dropped.
class PackageTrust {
  public:
    PackageTrust();
    ~PackageTrust();
    PackageTrust(const PackageTrust&) = delete;
    PackageTrust& operator=(const PackageTrust&) = delete;
    // Absent as for check_signature. The key id is given for a signature
    // that can be checked at all.
    std::optional<SignatureCheck> check(const std::string& path);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// What installing the file directly (with rpm, without the repositories)
// would do: the file's package alone.
struct DirectInstallCheck {
    std::string nevra;
    std::uint64_t install_size = 0;
    // rpm's problems: unmet dependencies and conflicts from its dependency
    // check, then what its test of the transaction finds (the file's
    // digests, its architecture, the same or a newer package installed,
    // file conflicts, disk space).
    std::vector<Problem> problems;
    // Set when no installing mode takes the file at all: it cannot be read
    // (why, in the words of install's load error where the
    // package-management library gives none), or it is a source package.
    // The rest is then empty.
    std::optional<FileRefusal> refusal;
};

DirectInstallCheck check_direct_install(const std::string& path);

// An installed package that needs a capability a removal would take away.
struct Dependent {
    std::string nevra, capability;
};

struct RemovalCheck {
    // The installed packages the operand names (installed_named_by).
    std::vector<std::string> installed;
    std::vector<Dependent> required_by;
    // Why uninstallPkg would refuse the removal other than a dependent
    // package: the system protects a package it names (uninstallPkg's
    // words; then nothing else is listed, since rpm is not run), or, in
    // rpm's words, the operand names several packages.
    std::vector<Problem> problems;
    // Set when the rpm database cannot be read; the lists are then empty.
    std::optional<std::string> error;
};

// Which installed packages `operand` names, as uninstallPkg decides it
// (installed_named_by); and what depends on them,
// from librpm's dependency check of a transaction removing them all.
RemovalCheck check_removal(const std::string& operand);

}  // namespace sorvik
