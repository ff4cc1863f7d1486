#include "dnf/history_record.h"

#include <gtest/gtest.h>

namespace sorvik {
namespace {

TEST(HistoryRecord, ReasonsInTheLibrarysOrder) {
    using R = InstallReason;
    // Weakest first, as the library orders them when a package inherits
    // the reasons of those it obsoletes.
    const R order[] = {R::Clean, R::WeakDependency, R::Dependency, R::Unknown, R::Group, R::User};
    for (std::size_t a = 0; a < std::size(order); ++a)
        for (std::size_t b = 0; b < std::size(order); ++b)
            EXPECT_EQ(weaker_reason(order[a], order[b]), a < b) << a << " " << b;
}

TEST(HistoryRecord, UserIdAsDnfReadsTheLoginUid) {
    struct Case {
        const char* loginuid;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"1000", 1000},
        {"1000\n", 1000},
        // No login set it: recorded as it stands, as dnf does.
        {"4294967295", 4294967295u},
        {"", 7},
        {"x1", 7},
        {"12x", 7},
        {"-1", 7},
        {"99999999999", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loginuid);
        EXPECT_EQ(history_user_id_from(c.loginuid, 7), c.expected);
    }
}

}  // namespace
}  // namespace sorvik
