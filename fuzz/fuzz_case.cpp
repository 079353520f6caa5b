// case.json: any text reads as a case or fails with a message; a case that reads is written,
// read back as the same record, and written again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "stress/artifacts.h"

using stress::artifacts::read_case_json;
using stress::artifacts::write_case_json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto artifact = read_case_json(text);
    if (!artifact) {
        FUZZ_CHECK(!artifact.error().empty(), "a refused case has no message");
        return 0;
    }

    auto written = write_case_json(*artifact);
    FUZZ_CHECK(written.has_value(), "a case that reads cannot be written: %s", written.error().chain_text().c_str());

    auto again = read_case_json(*written);
    FUZZ_CHECK(again.has_value(), "written case does not read: %s\n%s", again.error().c_str(), written->c_str());
    FUZZ_CHECK(*again == *artifact, "case changed by a write and a read:\n%s", written->c_str());

    auto rewritten = write_case_json(*again);
    FUZZ_CHECK(rewritten.has_value() && *rewritten == *written, "second write differs:\n%s", written->c_str());
    return 0;
}
