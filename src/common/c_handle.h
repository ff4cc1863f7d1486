// The one owner type for a C library's handles: the handle is released with
// the library's own function when its owner goes.
//
//     using HeaderPtr = CHandle<headerToken_s, headerFree>;
#pragma once

#include <memory>

namespace sorvik {

// Calls `release` on a handle; what it returns, if anything, is not wanted.
template <auto release>
struct ReleaseWith {
    template <typename T>
    void operator()(T* handle) const {
        release(handle);
    }
};

template <typename T, auto release>
using CHandle = std::unique_ptr<T, ReleaseWith<release>>;

}  // namespace sorvik
