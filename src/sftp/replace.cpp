#include "sftp/replace.hpp"

#include "core/text.hpp"
#include "core/unicode.hpp"
#include "sftp/session.hpp"

namespace parlowen::sftp {

namespace {

constexpr std::uint32_t mode_bits = 0777;
constexpr std::uint32_t owner_rw = 0600;

FileAttrs mode_attrs(std::uint32_t mode) {
    FileAttrs attrs;
    attrs.permissions = mode;
    return attrs;
}

}  // namespace

std::string partial_path(std::string_view target, std::string_view tag, std::string_view suffix) {
    const auto slash = target.rfind('/');
    const std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t added = 1 + tag.size() + suffix.size();
    const std::string_view name =
        core::cut_utf8(target.substr(name_at), max_name_bytes > added ? max_name_bytes - added : 0);
    std::string out(target.substr(0, name_at));
    out.append(name).append(".").append(tag).append(suffix);
    return out;
}

std::string new_partial_path(std::string_view target, std::string_view suffix) {
    return partial_path(target, core::random_hex(8), suffix);
}

namespace {

core::Task<SftpResult<CreatedPartial>> stat_then_create(SftpClient& client, std::string partial, std::string target) {
    auto attrs = co_await client.stat(std::move(target));
    std::optional<std::uint32_t> mode;
    if (attrs && attrs->permissions) mode = *attrs->permissions & mode_bits;
    FileAttrs wanted;
    if (mode) wanted.permissions = *mode | owner_rw;
    auto handle = co_await client.open(std::move(partial), partial_open_flags, std::move(wanted));
    if (!handle) co_return std::move(handle).take_error();
    co_return CreatedPartial{std::move(*handle), mode, attrs && attrs->is_dir()};
}

std::string kept_aside_note(std::string_view aside) {
    const auto slash = aside.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? aside : aside.substr(slash + 1);
    return "; the previous file is kept as \"" + core::lossy_utf8(name) + "\"";
}

}  // namespace

core::Task<Result<CreatedPartial>> create_partial(SftpClient& client, std::string partial, std::string target,
                                                  core::Clock& clock) {
    co_return co_await with_step_timeout("create remote", stat_then_create(client, std::move(partial), std::move(target)),
                                         clock);
}

core::Task<Status> finish_partial_upload(SftpClient& client, std::string partial, std::string target,
                                         const CreatedPartial& created, std::function<void()> meanwhile) {
    // Every request below goes out at once: the server carries them out in order, so the mode is
    // set, and the target moved aside, before the rename. Without the mode the new file is still
    // complete.
    std::optional<SentRequest<void>> set;
    if (created.target_mode) set.emplace(client.send_setstat(partial, mode_attrs(*created.target_mode)));

    if (client.has_extension(extension::posix_rename)) {
        auto renaming = client.send_posix_rename(partial, target);
        if (meanwhile) meanwhile();
        auto renamed = co_await with_step_timeout("finalize (rename)", std::move(renaming));
        // The target was never touched, so the old content is still in place.
        if (!renamed) discard_partial(client, partial);
        co_return renamed;
    }

    // The plain rename never replaces: it moves the old file to a name nobody else has, and the
    // partial to the name that is free then. A folder is never moved: the rename onto it is
    // refused, as it should be.
    std::string aside;
    std::optional<SentRequest<void>> moving_aside;
    if (!created.target_is_folder) {
        aside = new_partial_path(target, aside_suffix);
        moving_aside.emplace(client.send_rename(target, aside));
    }
    auto renaming = client.send_rename(partial, target);
    // Sent with the rename, so that a refused rename is answered with it, and the failure is told
    // within the rename's own limit, even when the server stops answering after the rename.
    auto still_there = client.send_lstat(target);
    if (meanwhile) meanwhile();
    auto renamed = co_await with_step_timeout("finalize (rename)", std::move(renaming));
    // Answered before the rename: the server answers in order.
    bool is_aside = false;
    if (moving_aside) is_aside = (co_await moving_aside->result_within(step_limit)).ok();
    if (renamed) {
        if (is_aside) discard_partial(client, aside);
        co_return renamed;
    }
    auto target_attrs = co_await still_there.result_within(step_limit);
    bool target_there = target_attrs.ok();
    // A server that stopped answering is not asked again: the old file stays where it is.
    if (is_aside && !target_there && !step_timed_out(renamed.error())) {
        auto back = co_await with_step_timeout("finalize (rename)", client.send_rename(aside, target));
        target_there = back.ok();
        is_aside = !back.ok();
    }
    // The partial may now be the only copy of either content. Drop it only when the target is
    // plainly there; unknown (no answer by the rename's deadline) keeps it.
    if (target_there) discard_partial(client, partial);
    if (is_aside) co_return fail(renamed.error() + kept_aside_note(aside));
    co_return renamed;
}

void discard_partial(SftpClient& client, std::string_view partial) {
    // A request dropped unanswered still goes out: only its answer is let go.
    auto removing = client.send_remove(partial);
    (void)removing;
}

}  // namespace parlowen::sftp
