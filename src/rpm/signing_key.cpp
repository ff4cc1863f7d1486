// OpenPGP public keys through librpm's own OpenPGP functions (see
// signing_key.h).
#include "rpm/signing_key.h"

#include <rpm/rpmkeyring.h>
#include <rpm/rpmpgp.h>
#include <rpm/rpmts.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "common/c_handle.h"
#include "rpm/rpm_header.h"

namespace sorvik {
namespace {

using PubkeyPtr = CHandle<rpmPubkey_s, rpmPubkeyFree>;
using KeyringPtr = CHandle<rpmKeyring_s, rpmKeyringFree>;
using Bytes = CHandle<std::uint8_t, free>;
using MallocText = CHandle<char, free>;

// Two digits per byte, high half first, so the byte 0xA5 gives "a5" and an 8-byte id gives 16
// digits. The lower case matters: has_id compares ids as plain text, and normal_fingerprint
// returns the same form.
std::string hex(const std::uint8_t* bytes, std::size_t count) {
    static const char* DIGITS = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += DIGITS[bytes[i] >> 4];
        text += DIGITS[bytes[i] & 0xF];
    }
    return text;
}

// The key read from one certificate; nothing when librpm does not take it.
std::optional<SigningKey> key_of_certificate(const std::uint8_t* packets, std::size_t length) {
    PubkeyPtr pubkey(rpmPubkeyNew(packets, length));
    if (!pubkey) return std::nullopt;
    // Borrowed from pubkey, not owned here, so pubkey has to stay alive for as long as params is
    // read.
    pgpDigParams params = rpmPubkeyPgpDigParams(pubkey.get());
    std::uint8_t* fingerprint = nullptr;
    std::size_t fingerprint_length = 0;
    if (!params || pgpPubkeyFingerprint(packets, length, &fingerprint, &fingerprint_length) != 0)
        return std::nullopt;
    // librpm allocates the fingerprint with malloc. The handle frees it on return, and the raw
    // pointer stays usable until then.
    Bytes owned_fingerprint(fingerprint);
    SigningKey key;
    key.fingerprint = hex(fingerprint, fingerprint_length);
    // Each pointer is tested before use, since building a std::string from a null one is
    // undefined. A missing user id just leaves the field empty; a missing key id makes the key be
    // rejected below.
    if (const std::uint8_t* id = pgpDigParamsSignID(params)) key.key_id = hex(id, PGP_KEYID_LEN);
    if (const char* user = pgpDigParamsUserID(params)) key.user_id = user;
    int count = 0;
    rpmPubkey* subkeys = rpmGetSubkeys(pubkey.get(), &count);
    for (int i = 0; i < count; ++i) {
        // Each element is owned by its own handle from here on, while the array that held them is
        // freed separately after the loop.
        PubkeyPtr subkey(subkeys[i]);
        pgpDigParams sub = rpmPubkeyPgpDigParams(subkey.get());
        if (const std::uint8_t* id = sub ? pgpDigParamsSignID(sub) : nullptr)
            key.subkey_ids.push_back(hex(id, PGP_KEYID_LEN));
    }
    free(subkeys);
    // Keys are matched by id, and an empty key_id would make has_id("") true.
    if (key.key_id.empty()) return std::nullopt;
    // A copy, because `packets` points into a buffer that parse_public_keys frees before it goes
    // on to the next block.
    key.packets.assign(packets, packets + length);
    return key;
}

}  // namespace

bool SigningKey::has_id(std::string_view id) const {
    // An exact match of the whole text: the id has to be all 16 digits in lower case, so a short
    // id such as "a5f8c89a" matches nothing.
    return id == key_id || std::find(subkey_ids.begin(), subkey_ids.end(), id) != subkey_ids.end();
}

std::vector<SigningKey> parse_public_keys(std::string_view text) {
    init_rpm_library();
    // librpm reads armour from NUL-terminated text.
    const std::string whole(text);
    constexpr std::string_view MARK = "-----BEGIN PGP PUBLIC KEY BLOCK-----";
    std::vector<SigningKey> keys;
    // The search goes on just after the last marker, not after the end of the parsed block, so a
    // block that fails to parse cannot hide the next one.
    for (std::size_t at = whole.find(MARK); at != std::string::npos;
         at = whole.find(MARK, at + MARK.size())) {
        std::uint8_t* raw = nullptr;
        std::size_t length = 0;
        const pgpArmor armour = pgpParsePkts(whole.c_str() + at, &raw, &length);
        // Owned before the result is checked, so the `continue` below frees the buffer too.
        Bytes packets(raw);
        if (armour != PGPARMOR_PUBKEY || !packets) continue;
        // A block may hold several certificates, one after another.
        const std::uint8_t* cert = packets.get();
        while (length > 0) {
            std::size_t cert_length = 0;
            // A length of zero would loop forever, and one beyond what is left would wrap the
            // unsigned `length`. Either ends this block only: the keys already read from it are
            // kept and the outer loop goes on.
            if (pgpPubKeyCertLen(cert, length, &cert_length) != 0 || cert_length == 0 ||
                cert_length > length)
                break;
            if (auto key = key_of_certificate(cert, cert_length)) keys.push_back(std::move(*key));
            cert += cert_length;
            length -= cert_length;
        }
    }
    return keys;
}

std::string armoured(const SigningKey& key) {
    // The wrapped text is malloc'd by librpm, hence the handle; a null result becomes an empty
    // string.
    MallocText text(pgpArmorWrap(PGPARMOR_PUBKEY, key.packets.data(), key.packets.size()));
    return text ? std::string(text.get()) : std::string();
}

std::string short_key_id(std::string_view key_id) {
    // "5958310ba5f8c89a" has 16 digits, so 8 are skipped and the result is "0xA5F8C89A". The size
    // test keeps the subtraction from wrapping; an id of 8 digits or fewer is used whole.
    std::string tail(key_id.substr(key_id.size() > 8 ? key_id.size() - 8 : 0));
    for (char& c : tail) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "0x" + tail;
}

std::string spaced_fingerprint(std::string_view fingerprint) {
    std::string text;
    for (std::size_t i = 0; i < fingerprint.size(); ++i) {
        // No space before the first group: "cd463e8f48" becomes "CD46 3E8F 48".
        if (i && i % 4 == 0) text += ' ';
        text += static_cast<char>(std::toupper(static_cast<unsigned char>(fingerprint[i])));
    }
    return text;
}

std::optional<std::string> normal_fingerprint(std::string_view text) {
    // Only a prefix at the very start is taken off; after a leading space the 'x' would fail the
    // digit test below.
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    std::string digits;
    for (char c : text) {
        if (c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Version 4 keys have 40 digits, version 5 and 6 keys 64.
    if (digits.size() != 40 && digits.size() != 64) return std::nullopt;
    return digits;
}

bool key_imported(const SigningKey& key) {
    init_rpm_library();
    TransactionSet ts(rpmtsCreate());
    rpmtsSetRootDir(ts.get(), "/");
    // librpm loads no keyring where signature checks are off.
    rpmtsSetVSFlags(ts.get(), rpmtsVSFlags(ts.get()) & ~RPMVSF_MASK_NOSIGNATURES);
    // The 1 asks librpm to load the keyring if the transaction set has none yet.
    KeyringPtr keyring(rpmtsGetKeyring(ts.get(), 1));
    PubkeyPtr pubkey(rpmPubkeyNew(key.packets.data(), key.packets.size()));
    // Adding finds a key of the same id already there (1); the keyring is
    // this call's own copy of the database's, dropped with it.
    return keyring && pubkey && rpmKeyringAddKey(keyring.get(), pubkey.get()) == 1;
}

// An empty result means success, so the returned optional tests true exactly when the import
// failed.
std::optional<std::string> import_key(const SigningKey& key) {
    init_rpm_library();
    TransactionSet ts(rpmtsCreate());
    rpmtsSetRootDir(ts.get(), "/");
    if (rpmtsImportPubkey(ts.get(), key.packets.data(), key.packets.size()) != RPMRC_OK)
        return "rpm could not import the key " + short_key_id(key.key_id);
    return std::nullopt;
}

}  // namespace sorvik
