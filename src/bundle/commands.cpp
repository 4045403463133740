/*
 * Runs bundle export and import as background jobs and turns their summaries into JSON replies.
 * Both commands build their own password object, wipe the password in the arguments, and hand
 * run_job a lambda that borrows the coroutine's locals. run_job awaits the blocking pool, then
 * answers with summary_json or with the job's error.
 */
#include "bundle/bundle_commands.hpp"

#include "config/json_text.hpp"
#include "secrets/credentials.hpp"

#include <exception>
#include <optional>

namespace parlowen::bundle {

namespace {

void append_count(std::string& out, std::string_view key, std::uint32_t n) {
    // A size of 1 means `out` holds just the opening brace, so the first key gets no comma: "{"
    // grows to {"servers":3 and then to {"servers":3,"secrets":2. The key is not escaped, so it
    // must be plain text.
    out.append(out.size() > 1 ? ",\"" : "\"").append(key).append("\":");
    config::append_json_uint(out, n);
}

// Runs `job` on the blocking pool; a job that throws instead of returning rejects with the
// runtime's description of the failure.
template <class Summary, class Job>
core::Task<app::CommandResult> run_job(app::CallContext& ctx, Job job) {
    // Optional because the value is made inside the try block and read after it.
    std::optional<Result<Summary>> result;
    try {
        auto r = co_await ctx.app.runtime().run_blocking(std::move(job));
        result.emplace(std::move(r));
    } catch (const std::exception& e) {
        co_return fail(e.what());
    } catch (...) {
        co_return fail("the background task failed");
    }
    if (!*result) co_return std::move(*result).take_error();
    co_return app::JsonText{summary_json(**result)};
}

}  // namespace

std::string summary_json(const ExportSummary& s) {
    std::string out = "{";
    append_count(out, "servers", s.servers);
    append_count(out, "secrets", s.secrets);
    append_count(out, "keys", s.keys);
    out.push_back('}');
    return out;
}

std::string summary_json(const ImportSummary& s) {
    std::string out = "{";
    append_count(out, "added", s.added);
    append_count(out, "updated", s.updated);
    append_count(out, "secrets", s.secrets);
    append_count(out, "keys", s.keys);
    out.append(",\"secretsError\":");
    if (s.secrets_error) config::append_json_string(out, *s.secrets_error);
    else out.append("null");
    out.push_back('}');
    return out;
}

core::Task<app::CommandResult> cmd_export_bundle(app::CallContext ctx, ExportBundleArgs args) {
    const std::string path = args.path;
    const secrets::SecretText password(args.password);
    secrets::wipe(args.password);
    const bool include_keys = args.include_keys;
    // Capturing by reference holds because this coroutine stays suspended until the job has ended,
    // so its locals outlive the job.
    auto job = [&] { return write_bundle_file(path, password.view(), include_keys); };
    co_return co_await run_job<ExportSummary>(ctx, std::move(job));
}

core::Task<app::CommandResult> cmd_import_bundle(app::CallContext ctx, ImportBundleArgs args) {
    const std::string path = args.path;
    const secrets::SecretText password(args.password);
    secrets::wipe(args.password);
    auto job = [&] { return apply_bundle_file(path, password.view()); };
    co_return co_await run_job<ImportSummary>(ctx, std::move(job));
}

}  // namespace parlowen::bundle
