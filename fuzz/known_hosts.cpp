// known_hosts as it is read and rewritten: the first line names a host, two bytes a port, the
// text after them is the file (and, after a NUL, a file being imported). Whatever the file
// holds, a learned key is known afterwards, and dropping a host removes what it pinned.
#include "input.hpp"
#include "ssh/host_key.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/known_hosts_merge.hpp"

#include <cstddef>
#include <cstdint>

using namespace parlowen;

namespace {

// Host names as connections give them: the property holds for names without separators.
std::string host_of(std::string_view raw) {
    std::string host;
    for (char c : raw.substr(0, 64)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (plain) host += c;
    }
    return host.empty() ? "example.org" : host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::string host = host_of(input.until('\n'));
    const std::uint16_t port = input.u16();
    const std::string_view stored = input.until('\0');
    const std::string_view imported = input.rest();
    const std::string_view algorithm = "ssh-ed25519";
    const std::string_view fingerprint = "SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s";

    (void)ssh::classify_host_key(stored, host, port, algorithm, fingerprint);
    (void)ssh::host_key_preference(ssh::pinned_algorithms(stored, host, port));
    (void)ssh::join_known_hosts_lines(ssh::drop_host_lines(stored, host, port));
    (void)ssh::merge_known_hosts_text(stored, imported);

    const std::string learned = ssh::learn_host_key_text(stored, host, port, algorithm, fingerprint);
    if (ssh::classify_host_key(learned, host, port, algorithm, fingerprint) != ssh::HostKeyStatus::known)
        fuzz::broken("a learned key is not known", learned);
    const std::string dropped = ssh::join_known_hosts_lines(ssh::drop_host_lines(learned, host, port));
    if (!ssh::pinned_algorithms(dropped, host, port).empty()) fuzz::broken("a dropped host still pins a key", dropped);
    return 0;
}
