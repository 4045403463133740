// bundle/ owns the encrypted export file: writing it from this installation's
// configuration, secrets, key files and known hosts, and merging one back in. This header: the
// file and memory helpers its two halves share. Buffers that may hold a secret or a private
// key are sized once where that is possible and wiped before they are freed.
#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace parlowen::bundle {

// Overwrites the whole buffer (its capacity, not only its size) with zeros and empties it.
void wipe_buffer(std::string& s) noexcept;
void wipe_buffer(std::vector<std::uint8_t>& v) noexcept;

// Wipes the buffer when the scope ends, whichever way it ends.
template <class Buffer>
class WipeOnExit {
public:
    explicit WipeOnExit(Buffer& buffer) : buffer_(buffer) {}
    ~WipeOnExit() { wipe_buffer(buffer_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    Buffer& buffer_;
};

// Files of the bundle are read with core::read_file (regular files only, wiped as they grow),
// written with core::replace_file and their folders made with core::make_private_dirs.

}  // namespace parlowen::bundle
