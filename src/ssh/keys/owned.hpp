// OpenSSL objects owned by a unique_ptr that frees them with their own function.
#pragma once

#include <memory>

namespace parlowen::ssh {

template <auto Free>
struct OpensslFree {
    template <class T>
    void operator()(T* p) const noexcept { Free(p); }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, OpensslFree<Free>>;

}  // namespace parlowen::ssh
