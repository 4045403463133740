#include "app/shell_commands.hpp"

#include "app/replace_file.hpp"

#include <cstdint>

namespace parlowen::app {

CommandResult cmd_save_text_file(CallContext&, SaveTextFileArgs& args) {
    // Replaced through a file beside it, so a full disk or a cut-off write keeps the old
    // transcript; a new file gets the usual 0666 less the umask, as an editor would create it.
    if (Status s = replace_file(args.path, args.contents, 0666, true); !s)
        return fail("write " + args.path + ": " + s.error());
    return json(nullptr);
}

CommandResult cmd_set_taskbar_badge(CallContext& ctx, SetTaskbarBadgeArgs& args) {
    if (!ctx.app.host().has_window("main")) return json(nullptr);
    // Every count above 0 shows the same mark; what the mark is (the dot, the urgency hint, the
    // launcher count) is the host's matter.
    if (Status s = ctx.app.host().set_badge(args.count); !s) return fail(s.error());
    return json(nullptr);
}

}  // namespace parlowen::app
