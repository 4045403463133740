// One instance per user. The first launch listens on a socket in a private (0700) folder of
// the user's runtime directory; a later launch connects, hands over its arguments and working
// folder, and ends. The listener accepts only peers of the same user id.
#pragma once

#include "core/result.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace parlowen::platform {

struct HandOver {
    std::vector<std::string> args;  // the later launch's argument list, program path first
    std::string cwd;                // its working folder
};

class SingleInstance {
public:
    using OnHandOver = std::function<void(HandOver)>;

    // Either becomes the primary instance (returns a guard that listens until destroyed; each
    // hand-over is passed to `on_hand_over` on the listener's own thread), or hands `self`
    // to the running primary and returns null. `dir` is the folder for the socket, normally
    // $XDG_RUNTIME_DIR/parlowen (created 0700).
    static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& dir, const HandOver& self,
                                                           OnHandOver on_hand_over);

    // $XDG_RUNTIME_DIR/parlowen, else a 0700 folder under the temp dir named for the user.
    static std::string default_dir();

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

private:
    struct Impl;
    explicit SingleInstance(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace parlowen::platform
