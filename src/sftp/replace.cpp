#include "sftp/replace.hpp"

#include "sftp/session.hpp"

#include <cstdio>

namespace parlowen::sftp {

namespace {

constexpr std::uint32_t mode_bits = 0777;
constexpr std::uint32_t owner_rw = 0600;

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

namespace {

core::Task<SftpResult<CreatedPartial>> stat_then_create(SftpClient& client, std::string partial, std::string target) {
    auto attrs = co_await client.stat(std::move(target));
    std::optional<std::uint32_t> mode;
    if (attrs && attrs->permissions) mode = *attrs->permissions & mode_bits;
    FileAttrs wanted;
    if (mode) wanted.permissions = *mode | owner_rw;
    const std::uint32_t flags = open_flags::write | open_flags::create | open_flags::truncate;
    auto handle = co_await client.open(std::move(partial), flags, std::move(wanted));
    if (!handle) co_return std::move(handle).take_error();
    co_return CreatedPartial{std::move(*handle), mode};
}

}  // namespace

core::Task<Result<CreatedPartial>> create_partial(SftpClient& client, std::string partial, std::string target,
                                                  core::Clock& clock) {
    co_return co_await with_step_timeout("create remote", stat_then_create(client, std::move(partial), std::move(target)),
                                         clock);
}

core::Task<Status> finish_partial_upload(SftpClient& client, std::string partial, std::string target,
                                         std::optional<std::uint32_t> mode, std::function<void()> meanwhile) {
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
        if (!renamed) discard_partial(client, partial);
        co_return renamed;
    }

    auto removed = client.send_remove(target);
    auto renaming = client.send_rename(partial, target);
    // Sent with the rename, so that a refused rename is answered with it, and the failure is told
    // within the rename's own limit, even when the server stops answering after the rename.
    auto still_there = client.send_lstat(target);
    if (meanwhile) meanwhile();
    auto renamed = co_await with_step_timeout("finalize (rename)", std::move(renaming));
    if (!renamed) {
        // The partial may now be the only copy. Drop it only when the target is plainly still
        // there; unknown (no answer by the rename's deadline) keeps it.
        auto target_attrs = co_await still_there.result_within(step_limit);
        if (target_attrs.ok()) discard_partial(client, partial);
    }
    co_return renamed;
}

void discard_partial(SftpClient& client, std::string_view partial) {
    // A request dropped unanswered still goes out: only its answer is let go.
    auto removing = client.send_remove(partial);
    (void)removing;
}

}  // namespace parlowen::sftp
