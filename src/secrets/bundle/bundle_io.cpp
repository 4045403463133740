/*
 * Zeroes buffers with sodium_memzero, which the compiler may not drop as a dead store, then
 * empties them.
 */
#include "secrets/bundle/bundle_io.hpp"

#include <sodium.h>

namespace parlowen::secrets {

void wipe_buffer(std::string& s) noexcept {
    sodium_memzero(s.data(), s.capacity());
    s.clear();
}

void wipe_buffer(std::vector<std::uint8_t>& v) noexcept {
    sodium_memzero(v.data(), v.capacity());
    v.clear();
}

}  // namespace parlowen::secrets
