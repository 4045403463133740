// Receiving end of the page's commands: select by exact name, then run the row at once (sync)
// or as a task (async); the row decodes the arguments and answers exactly once.
#include "app/app.hpp"
#include "app/command_table.hpp"
#include "core/sync.hpp"

namespace parlowen::app {

std::string command_not_found(std::string_view name) {
    std::string out = "Command ";
    out.append(name).append(" not found");
    return out;
}

bool dispatch_command(App& app, CommandRequest& req) {
    const CommandSpec* spec = find_command(req.name);
    if (spec == nullptr) return false;

    if (spec->mode == Mode::Sync) {
        spec->run_sync(app, *spec, req);
        return true;
    }

    // Nothing is decoded here: the whole request moves into its task.
    if (spec->ordered) {
        app.input_lane().submit(spec->run_async(app, *spec, std::move(req)));
    } else {
        app.runtime().spawn(spec->run_async(app, *spec, std::move(req)));
    }
    return true;
}

}  // namespace parlowen::app
