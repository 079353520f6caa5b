// Records of planned and executed stress steps, and the failure case directory that stores them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "stress/config.h"
#include "stress/error.h"
#include "xml/xml_utils.h"

namespace stress::artifacts {

// One planned engine operation: a node copy or an input-mask paste.
struct StressOperation {
    // Copy of a screen, slice or mask ("screen", "slice", "mask") into the target document.
    struct Copy {
        std::string source_kind;
        std::string source_unique_id;
        std::optional<std::string> source_parent_unique_id;
        std::optional<std::string> target_screen_unique_id;

        bool operator==(const Copy&) const = default;
    };
    // Paste of a source slice's SliceMask onto a target slice.
    struct InputMask {
        std::string source_slice_unique_id;
        std::string target_slice_unique_id;
        bool allow_overwrite = false;

        bool operator==(const InputMask&) const = default;
    };

    // Exactly one of the two variants.
    std::variant<Copy, InputMask> value;

    // An empty Copy, to be filled in.
    StressOperation() = default;
    // The given copy operation.
    StressOperation(Copy c) : value(std::move(c)) {}
    // The given input-mask paste.
    StressOperation(InputMask m) : value(std::move(m)) {}

    // The Copy variant, or null.
    const Copy* as_copy() const { return std::get_if<Copy>(&value); }
    // The InputMask variant, or null.
    const InputMask* as_input_mask() const { return std::get_if<InputMask>(&value); }

    bool operator==(const StressOperation&) const = default;
};

// What the planner expects of one step.
struct ExpectedOutcome {
    // The three expectations, in their fixed order.
    enum class Kind : uint8_t { Success, Any, ErrorContains };

    Kind kind = Kind::Success;
    // The fragment an ErrorContains outcome must hold; empty for the other kinds.
    std::string text;

    // The step must succeed.
    static ExpectedOutcome success() { return {Kind::Success, {}}; }
    // Anything but a panic or a broken invariant.
    static ExpectedOutcome any() { return {Kind::Any, {}}; }
    // An engine error whose text contains the fragment.
    static ExpectedOutcome error_contains(std::string fragment) { return {Kind::ErrorContains, std::move(fragment)}; }

    // "Success", "Any" or ErrorContains("...") with the fragment quoted and escaped.
    std::string debug() const;

    bool operator==(const ExpectedOutcome&) const = default;
};

// One executed step: its number, operation, expectation and outcome text.
struct OperationTraceItem {
    uint64_t index = 0;
    StressOperation operation;
    ExpectedOutcome expected;
    std::string outcome;

    bool operator==(const OperationTraceItem&) const = default;
};

// The content of case.json.
struct FailureArtifact {
    uint64_t seed = 0;
    config::StressConfigSnapshot config;
    uint64_t source_doc_index = 0;
    uint64_t target_doc_index = 0;
    uint64_t failing_step_index = 0;
    std::string failure_message;
    std::string trace_hash;
    std::vector<OperationTraceItem> operation_trace;
    std::string source_before_file;
    std::string target_before_file;
    std::optional<std::string> target_after_file;

    bool operator==(const FailureArtifact&) const = default;
};

// The text in double quotes, with \" \\ \t \r \n \0 and \u{hex} for other non-printable characters.
std::string quote_debug(std::string_view text);

// Whole seconds since 1970-01-01 UTC, rounded down; 0 for an earlier time.
uint64_t unix_seconds(std::chrono::system_clock::time_point t);
// The case directory's name, "{seconds}_{seed}".
std::string case_dir_name(uint64_t seconds, uint64_t seed);

// The artifact as case.json text: two-space pretty JSON, keys in record order, no final line break.
StressResult<std::string> write_case_json(const FailureArtifact& artifact);
// Reads case.json text strictly; the error is the reader's message with its line and column.
Expected<FailureArtifact, std::string> read_case_json(std::string_view text);

// Writes source_before.xml, target_before.xml, target_after.xml (when given) and case.json into a new
// or reused "{seconds}_{seed}" directory under out_dir; returns that directory.
StressResult<std::filesystem::path> persist_failure_artifact(const std::filesystem::path& out_dir,
                                                             const FailureArtifact& artifact,
                                                             const XmlElement& source_before,
                                                             const XmlElement& target_before,
                                                             const XmlElement* target_after);

// Reads and checks a case.json file.
StressResult<FailureArtifact> load_failure_artifact(const std::filesystem::path& path);

}  // namespace stress::artifacts
