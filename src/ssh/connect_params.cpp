/*
 * Wipes the two secrets of a parameter set as each copy of it is destroyed.
 */
#include "ssh/connect_params.hpp"

#include "secrets/credentials.hpp"

namespace parlowen::ssh {

ConnectParams::~ConnectParams() {
    if (password) secrets::wipe(*password);
    if (passphrase) secrets::wipe(*passphrase);
}

const char* default_term() { return "xterm-256color"; }

}  // namespace parlowen::ssh
