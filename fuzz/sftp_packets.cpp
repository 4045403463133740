// Replies of an SFTP server as the client takes them apart: the first byte picks the request the
// reply answers, the rest is the packet (type, id, payload). A listing's names then become the
// rows the file pane shows.
#include "input.hpp"
#include "sftp/client/requests.hpp"
#include "sftp/dir_entry.hpp"

#include <cstddef>
#include <cstdint>

using namespace parlowen;
using namespace parlowen::sftp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t which = input.byte();
    const std::string_view packet = input.rest();
    Reply reply;
    reply.body.assign(packet.begin(), packet.end());

    switch (which % 6) {
        case 0: (void)detail::expect_status(std::move(reply)); break;
        case 1: (void)detail::expect_handle(std::move(reply)); break;
        case 2: (void)detail::expect_attrs(std::move(reply)); break;
        case 3: (void)detail::expect_one_name(std::move(reply)); break;
        case 4: {
            auto got = detail::expect_data(std::move(reply), which);
            if (got && got->size() > which) fuzz::broken("more data than asked for");
            break;
        }
        default: {
            auto names = detail::expect_names(std::move(reply));
            if (!names) break;
            std::vector<DirEntry> rows;
            for (auto& n : *names) {
                if (n.filename == "." || n.filename == "..") continue;
                rows.push_back(DirEntry{n.filename, "/srv/" + n.filename, n.attrs.is_dir(), n.attrs.size.value_or(0),
                                        n.attrs.times ? n.attrs.times->mtime : 0});
            }
            sort_dir_entries(rows);
            (void)serialize_dir_entries(std::move(rows));
        }
    }
    return 0;
}
