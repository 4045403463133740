// The JSON document of the export file, as it comes out of a decrypted file: read strictly or
// refused with a positioned message; what reads writes back to a document that reads the same.
#include "bundle/bundle_document.hpp"
#include "input.hpp"

#include <cstddef>
#include <cstdint>

using namespace parlowen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto bundle = bundle::read_bundle_json(text);
    if (!bundle) {
        if (bundle.error().find(" at line ") == std::string::npos) fuzz::broken("an error without its place", bundle.error());
        return 0;
    }
    const std::string written = bundle::write_bundle_json(*bundle);
    auto again = bundle::read_bundle_json(written);
    if (!again) fuzz::broken("a written document does not read back", again.error() + "\n" + written);
    if (bundle::write_bundle_json(*again) != written) fuzz::broken("the document changed on a round trip", written);
    return 0;
}
