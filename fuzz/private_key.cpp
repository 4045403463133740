// Private-key files of every form we read (OpenSSH, PEM PKCS#1/SEC1, PKCS#8 plain and
// encrypted, PuTTY v2/v3): the first byte says whether the test passphrase is given. The key
// derivation limits are set low so that one input never costs more than a few milliseconds;
// the seeds were written with costs inside them.
#include "input.hpp"
#include "ssh/keys/keys.hpp"

#include <cstddef>
#include <cstdint>

using namespace parlowen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t flags = input.byte();
    std::optional<std::string> passphrase;
    if (flags & 1) passphrase = "secret phrase";
    ssh::KdfLimits limits;
    limits.bcrypt_rounds = 4;
    limits.pbkdf2_iterations = 2048;
    limits.argon2_memory_kib = 256;
    limits.argon2_passes = 4;
    limits.argon2_lanes = 2;
    auto key = ssh::read_private_key(input.rest(), passphrase, limits);
    if (!key && key.error().empty()) fuzz::broken("an empty error");
    return 0;
}
