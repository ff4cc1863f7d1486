// OpenPGP public keys as rpm takes them: read from the text of a key file
// (what a repository's gpgkey= names), looked up in the rpm database's
// keyring, and imported into it as rpm --import does (a gpg-pubkey package).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik {

struct SigningKey {
    // The primary key's 64-bit id, 16 lower-case hex digits (rpm names the
    // key's gpg-pubkey package after its last 8).
    std::string key_id;
    // The ids of its subkeys, in the same form: a package may be signed by one.
    std::vector<std::string> subkey_ids;
    // The primary key's fingerprint, lower-case hex.
    std::string fingerprint;
    // The key's first user id, e.g. "Name <name@example.org>".
    std::string user_id;
    // The key's certificate: its packets, unarmoured.
    std::vector<std::uint8_t> packets;

    // Whether the key, or one of its subkeys, has this 64-bit id.
    bool has_id(std::string_view id) const;
};

// A key the transaction needs that the rpm database does not hold: what a
// person is asked about before it is imported.
struct KeyToImport {
    SigningKey key;
    std::string from;        // the address its repository's gpgkey= gives
    std::string repository;  // that repository's id
    // The NEVRA of the transaction's packages that need it: those at hand
    // signed by it, then those still to be downloaded from its repository,
    // whose signatures cannot be read before.
    std::vector<std::string> signed_packages, maybe_packages;
};

// The most a key file may hold: real ones are a few kilobytes.
inline constexpr std::uint64_t KEY_FILE_LIMIT = 4 * 1024 * 1024;

// The keys in a key file's text, as rpm --import reads it: each ASCII-armoured
// public key block, each certificate in it. Blocks that are not public keys,
// or do not parse, are left out; empty when none parses.
std::vector<SigningKey> parse_public_keys(std::string_view text);

// The key as an ASCII-armoured public key block: its certificate alone, so
// that what is kept of a key file is the key and nothing else.
std::string armoured(const SigningKey& key);

// "0xA5F8C89A": the last 8 hex digits of a 64-bit id, as rpm and dnf show a key.
std::string short_key_id(std::string_view key_id);

// The fingerprint in groups of four upper-case hex digits, as dnf shows it.
std::string spaced_fingerprint(std::string_view fingerprint);

// The fingerprint as -importkey takes it (hex digits, any case, spaces and a
// leading 0x allowed): lower-case hex alone, or nothing if it is not one.
std::optional<std::string> normal_fingerprint(std::string_view text);

// Whether the rpm database's keyring holds the key (by its id, as rpm looks
// keys up): rpm verifies signatures made by it.
bool key_imported(const SigningKey& key);

// Imports the key into the rpm database, as rpm --import does. The error
// when it cannot: rpm's own words, where it gives some.
std::optional<std::string> import_key(const SigningKey& key);

}  // namespace sorvik
