// secrets/bundle owns the encrypted export file: writing it from this installation's
// configuration, secrets, key files and known hosts, and merging one back in. This header: the
// file and memory helpers its two halves share. Buffers that may hold a secret or a private
// key are sized once where that is possible and wiped before they are freed.
#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace parlowen::secrets {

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

// The whole content of a regular file. When the file grows while it is read, every buffer left
// behind is wiped, so the caller can wipe the one it gets and know no copy remains. A FIFO or
// other special file is refused rather than waited on. The error is the cause alone (the
// operating system's text); callers put the path in front.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Replaces `target` with a file holding `bytes`: a new temporary file of a unique name beside
// it (created exclusively, mode 0600), written, synced, then renamed over the target. The
// target is never truncated in place, so a failure leaves what was there before; the
// temporary is removed on failure. The error is the cause alone.
Status replace_file(const std::filesystem::path& target, std::string_view bytes);

// Creates the folder and its missing parents, each one created here with mode 0700. An
// existing folder is left as it is. The error is the cause alone.
Status make_private_dirs(const std::filesystem::path& dir);

}  // namespace parlowen::secrets
