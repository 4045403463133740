// Reading an export document with many secrets and servers, and merging it into a configuration,
// against nlohmann/json parsing the same text (a general parser, linear in the text) in the same
// run. Each size is timed per record: a linear reader keeps the same time per record from 10,000
// to 100,000 records, where looking each id up by a scan made 100,000 secrets take half a minute.
#include "bundle/bundle_document.hpp"
#include "bundle/merge.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using namespace parlowen;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string document(std::size_t n) {
    std::string doc = R"({"version":1,"folders":[],"servers":[)";
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) doc += ',';
        doc += R"({"id":"server-)" + std::to_string(i) + R"(","name":"s)" + std::to_string(i) + R"(","host":"h","port":22})";
    }
    doc += R"(],"snippets":[],"secrets":{)";
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) doc += ',';
        doc += R"("server-)" + std::to_string(i) + R"(":"secret number )" + std::to_string(i) + '"';
    }
    doc += R"(},"keys":[],"known_hosts":null})";
    return doc;
}

}  // namespace

int main() {
    std::printf("%-9s %12s %12s %12s %14s %8s\n", "records", "read (s)", "merge (s)", "peer (s)", "us/record", "ratio");
    double first_per_record = 0;
    for (std::size_t n : {10'000u, 100'000u}) {
        const std::string doc = document(n);
        auto start = Clock::now();
        auto bundle = bundle::read_bundle_json(doc);
        const double read = seconds_since(start);
        if (!bundle || bundle->secrets.size() != n) {
            std::fprintf(stderr, "bundle_read: the document did not read: %s\n", bundle ? "count" : bundle.error().c_str());
            return 1;
        }
        config::Config config;
        start = Clock::now();
        const auto counts = bundle::merge_into_config(config, std::move(bundle->servers), {}, {}, {});
        const double merge = seconds_since(start);
        if (counts.added != n) return 1;
        start = Clock::now();
        const auto parsed = nlohmann::json::parse(doc);
        const double peer = seconds_since(start);
        const double per_record = (read + merge) / static_cast<double>(n) * 1e6;
        if (first_per_record == 0) first_per_record = per_record;
        std::printf("%-9zu %12.3f %12.3f %12.3f %14.3f %8.2f\n", n, read, merge, peer, per_record, (read + merge) / peer);
        (void)parsed;
    }
    std::printf("ratio = (read + merge) / peer; time per record stays flat from 10,000 to 100,000 records when linear\n");
    return 0;
}
