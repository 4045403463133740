#include "sftp/replace.hpp"

#include "sftp/session.hpp"

#include <cstdio>

namespace parlowen::sftp {

namespace {

constexpr std::uint32_t mode_bits = 0777;
constexpr std::uint32_t owner_rw = 0600;

// A request whose outcome does not matter, given up after the step limit.
template <class T>
core::Task<std::optional<SftpResult<T>>> bounded(core::Task<SftpResult<T>> task, core::Clock& clock) {
    co_return co_await core::with_timeout(clock, step_limit, std::move(task));
}

FileAttrs mode_attrs(std::uint32_t mode) {
    FileAttrs attrs;
    attrs.permissions = mode;
    return attrs;
}

// FNV-1a, 64 bits: enough to tell apart the long names that share a partial's leading part.
std::uint64_t name_hash(std::string_view name) {
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

std::string partial_path(std::string_view target) {
    const auto slash = target.rfind('/');
    const std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view name = target.substr(name_at);
    std::string out(target.substr(0, name_at));
    if (name.size() + partial_suffix.size() <= max_name_bytes) {
        out.append(name).append(partial_suffix);
        return out;
    }
    constexpr std::size_t hash_digits = 8;
    std::size_t keep = max_name_bytes - partial_suffix.size() - 1 - hash_digits;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0u) == 0x80u) --keep;
    const std::uint64_t h = name_hash(name);
    char hex[hash_digits + 1];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>((h >> 32) ^ (h & 0xFFFFFFFFu)));
    out.append(name.substr(0, keep)).append("~").append(hex, hash_digits).append(partial_suffix);
    return out;
}

core::Task<std::optional<std::uint32_t>> target_permissions(SftpClient& client, std::string target,
                                                            core::Clock& clock) {
    auto attrs = co_await bounded(client.stat(std::move(target)), clock);
    if (!attrs || !attrs->ok() || !(*attrs)->permissions) co_return std::nullopt;
    co_return *(*attrs)->permissions & mode_bits;
}

core::Task<Result<Handle>> create_partial(SftpClient& client, std::string partial, std::optional<std::uint32_t> mode,
                                          core::Clock& clock) {
    const std::uint32_t flags = open_flags::write | open_flags::create | open_flags::truncate;
    FileAttrs attrs;
    if (mode) attrs.permissions = *mode | owner_rw;
    co_return co_await with_step_timeout("create remote", client.open(std::move(partial), flags, std::move(attrs)), clock);
}

core::Task<Status> finish_partial_upload(SftpClient& client, std::string partial, std::string target,
                                         std::optional<std::uint32_t> mode, core::Clock& clock,
                                         std::function<void()> meanwhile) {
    // Every request below goes out at once: the server carries them out in order, so the mode is
    // set, and the target removed, before the rename. Their own answers do not matter: without
    // the mode the new file is still complete, a missing target is fine, and a failed removal
    // shows in the rename.
    std::optional<SentRequest<void>> set;
    if (mode) set.emplace(client.send_setstat(partial, mode_attrs(*mode)));

    if (client.has_extension(extension::posix_rename)) {
        auto renaming = client.send_posix_rename(partial, target);
        if (meanwhile) meanwhile();
        auto renamed = co_await with_step_timeout("finalize (rename)", std::move(renaming));
        // The target was never removed, so the old content is still in place.
        if (!renamed) co_await discard_partial(client, partial, clock);
        co_return renamed;
    }

    auto removed = client.send_remove(target);
    auto renaming = client.send_rename(partial, target);
    if (meanwhile) meanwhile();
    auto renamed = co_await with_step_timeout("finalize (rename)", std::move(renaming));
    if (!renamed) {
        // The partial may now be the only copy. Drop it only when the target is plainly still there.
        auto still = co_await bounded(client.lstat(target), clock);
        if (still && still->ok()) co_await discard_partial(client, partial, clock);
    }
    co_return renamed;
}

core::Task<void> discard_partial(SftpClient& client, std::string partial, core::Clock& clock) {
    auto removed = co_await bounded(client.remove(std::move(partial)), clock);
    (void)removed;
}

}  // namespace parlowen::sftp
