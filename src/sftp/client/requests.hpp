// Request packets and reply readers shared by the client's requests and the pipelined transfers.
// A reader turns the reply a request got into its value: a STATUS other than OK becomes the
// status error, a reply of the wrong type or form a protocol error.
#pragma once

#include "sftp/client/client.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace parlowen::sftp::detail {

SftpResult<void> expect_status(SftpResult<Reply> reply);
SftpResult<Handle> expect_handle(SftpResult<Reply> reply);
SftpResult<FileAttrs> expect_attrs(SftpResult<Reply> reply);
// NAME entries; an EOF status is the empty list.
SftpResult<std::vector<NameEntry>> expect_names(SftpResult<Reply> reply);
// The first name of a NAME reply (REALPATH, READLINK).
SftpResult<std::string> expect_one_name(SftpResult<Reply> reply);
// DATA of at most `asked` bytes; an EOF status is empty data.
SftpResult<Data> expect_data(SftpResult<Reply> reply, std::size_t asked);

Bytes read_packet(const Handle& handle, std::uint64_t offset, std::uint32_t length);
// The fixed part of a WRITE packet before its data: length, type, id, handle, offset, data length.
inline std::size_t write_header_size(const Handle& handle) { return 4 + 1 + 4 + 4 + handle.bytes.size() + 8 + 4; }

}  // namespace parlowen::sftp::detail
