// What one address of a repository's gpgkey= gave, once sorvik fetched and
// read it (repo_keys.h): apart so that the context's state can keep them.
#pragma once

#include <string>
#include <vector>

#include "rpm/signing_key.h"

namespace sorvik {

struct OfferedKey {
    std::string repository;  // the repository's id
    std::string url;         // the address as configured, variables substituted
    std::vector<SigningKey> keys;
    // Why no key came from it (not fetched, not a regular file, too large,
    // no public key in it); empty when `keys` holds some.
    std::string refusal;
};

}  // namespace sorvik
