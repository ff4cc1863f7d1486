// The verdict's words.
#include "common/verdict.h"

namespace sorvik {

const char* result_word(Result result) {
    switch (result) {
        case Result::Success:
            return "success";
        case Result::Failed:
            return "failed";
        case Result::LoadError:
            return "load-error";
        case Result::Refused:
            return "refused";
        case Result::Cancelled:
            return "cancelled";
    }
    // Reached only by a value that is no enumerator; without a default case above, a compiler can
    // warn when a new Result lacks its word.
    return "failed";
}

}  // namespace sorvik
