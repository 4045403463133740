// The application-wide table of SFTP sessions, registered at start-up right after SessionManager.
// It lives with the rest of the session layer in session.hpp.
#pragma once

#include "sftp/session.hpp"
