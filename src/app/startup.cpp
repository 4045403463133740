// Start-up pieces shared by both hosts: the --cwd scan, the window-event hook and the
// hand-over of a later launch.
#include "app/app.hpp"
#include "core/unicode.hpp"

#include <string>
#include <string_view>

namespace parlowen::app {

std::string normalize_cwd_arg(std::string_view value) {
    value = core::trim_white_space(value);
    if (value.empty()) return {};

    std::string out(value);
    // Our file-manager entries hand the folder over as an argument of its own (%f), with no
    // quoting to undo: the trimming above is all it needs. The rewrites of its end below are
    // the fixed --cwd rules, kept as they are: a closing double quote reads as a backslash, a
    // trailing backslash and full stop go, and a bare "X:" left over gets its backslash back.
    // A folder whose name ends in one of these forms is changed by them too.
    if (out.back() == '"') out.back() = '\\';
    if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\\.") == 0) {
        out.resize(out.size() - 2);
        if (out.size() == 2 && out[1] == ':') out.push_back('\\');
    }
    return out;
}

std::optional<std::string> find_cwd_arg(const std::vector<std::string>& args) {
    constexpr std::string_view flag = "--cwd";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == flag) {
            if (i + 1 >= args.size()) return std::nullopt;
            return normalize_cwd_arg(args[i + 1]);
        }
        if (a.size() > flag.size() && a.compare(0, flag.size() + 1, "--cwd=") == 0) {
            return normalize_cwd_arg(std::string_view(a).substr(flag.size() + 1));
        }
    }
    return std::nullopt;
}

void handle_window_event(App& app, std::string_view label, WindowEvent event) {
    if (label != "main" || event != WindowEvent::Destroyed) return;
    for (const std::string& l : app.host().window_labels()) {
        if (l.starts_with("sftp-")) (void)app.host().destroy(l);  // a failure is dropped
    }
}

void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& /*cwd*/) {
    // The later launch's working folder is deliberately unused: a relative --cwd value is not
    // resolved against it.
    if (auto cwd = find_cwd_arg(args)) app.emitter().emit_to("main", "open-cwd", *cwd);
    if (app.host().has_window("main")) {
        (void)app.host().unminimize("main");
        (void)app.host().focus("main");
    }
}

}  // namespace parlowen::app
