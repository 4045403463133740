/*
 * Zeroes, then empties, buffers that held secrets; sodium_memzero is a write the optimiser may not
 * drop.
 */
#include "bundle/bundle_io.hpp"

#include "core/files.hpp"

#include <sodium.h>

namespace parlowen::bundle {

void wipe_buffer(std::string& s) noexcept { core::wipe_buffer(s); }

void wipe_buffer(std::vector<std::uint8_t>& v) noexcept {
    sodium_memzero(v.data(), v.capacity());
    v.clear();
}

}  // namespace parlowen::bundle
