// The application-wide table of SFTP sessions. Filled in with the SFTP subsystem; registered
// at start-up right after SessionManager.
#pragma once

namespace parlowen::sftp {

class SftpManager {
public:
    SftpManager() = default;
};

}  // namespace parlowen::sftp
