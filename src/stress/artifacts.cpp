/*
 * Saves failing stress cases to disk and reads them back. persist_failure_artifact creates
 * out_dir/<seconds>_<seed>, renders the before documents as XML, writes source_before.xml and
 * target_before.xml, then target_after.xml if one is given, and case.json last. case.json is built
 * from the FailureArtifact with ordered_json so keys keep their insertion order. Every file goes
 * through a temporary file and a rename. Each failure becomes a StressError that names the step,
 * with the underlying payload kept.
 */
#include "stress/artifacts.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/debug_quote.h"
#include "base/file.h"

namespace stress::artifacts {

namespace {

using ordered_json = nlohmann::ordered_json;

// A text that starts with "[" but has no "] " is returned unchanged.
std::string strip_json_exception_prefix(std::string what) {
    // "[json.exception.type_error.316] invalid UTF-8 byte ..." -> "invalid UTF-8 byte ..."
    if (!what.empty() && what.front() == '[') {
        const size_t close = what.find("] ");
        if (close != std::string::npos) what.erase(0, close + 2);
    }
    return what;
}

// An absent value is written as JSON null rather than leaving out the key.
ordered_json optional_text(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

ordered_json to_json(const config::StressConfigSnapshot& c) {
    // ordered_json keeps keys in the order they are set, so the field order here is the order in
    // the file.
    ordered_json j = ordered_json::object();
    j["profile"] = std::string(c.profile.as_str());
    j["seed"] = c.seed;
    j["templatePath"] = c.template_path;
    j["docs"] = c.docs;
    j["pairs"] = c.pairs;
    j["opsPerPair"] = c.ops_per_pair;
    j["invalidRate"] = c.invalid_rate;
    j["outDir"] = c.out_dir;
    return j;
}

// An operation that is neither a copy nor an input-mask paste becomes an empty object.
ordered_json to_json(const StressOperation& op) {
    ordered_json j = ordered_json::object();
    if (const auto* c = op.as_copy()) {
        j["kind"] = "copy";
        j["source_kind"] = c->source_kind;
        j["source_unique_id"] = c->source_unique_id;
        j["source_parent_unique_id"] = optional_text(c->source_parent_unique_id);
        j["target_screen_unique_id"] = optional_text(c->target_screen_unique_id);
    } else if (const auto* m = op.as_input_mask()) {
        j["kind"] = "inputMask";
        j["source_slice_unique_id"] = m->source_slice_unique_id;
        j["target_slice_unique_id"] = m->target_slice_unique_id;
        j["allow_overwrite"] = m->allow_overwrite;
    }
    return j;
}

ordered_json to_json(const ExpectedOutcome& e) {
    // Success and Any are written as bare strings, while ErrorContains becomes an object that
    // carries its text.
    switch (e.kind) {
    case ExpectedOutcome::Kind::Success: return "success";
    case ExpectedOutcome::Kind::Any: return "any";
    case ExpectedOutcome::Kind::ErrorContains: {
        ordered_json j = ordered_json::object();
        j["errorContains"] = e.text;
        return j;
    }
    }
    // Reached only for a kind value outside the listed enumerators.
    return nullptr;
}

ordered_json to_json(const OperationTraceItem& item) {
    ordered_json j = ordered_json::object();
    j["index"] = item.index;
    j["operation"] = to_json(item.operation);
    j["expected"] = to_json(item.expected);
    j["outcome"] = item.outcome;
    return j;
}

ordered_json to_json(const FailureArtifact& a) {
    ordered_json j = ordered_json::object();
    j["seed"] = a.seed;
    j["config"] = to_json(a.config);
    j["sourceDocIndex"] = a.source_doc_index;
    j["targetDocIndex"] = a.target_doc_index;
    j["failingStepIndex"] = a.failing_step_index;
    j["failureMessage"] = a.failure_message;
    j["traceHash"] = a.trace_hash;
    // Trace items keep their vector order in the array.
    ordered_json trace = ordered_json::array();
    for (const auto& item : a.operation_trace) trace.push_back(to_json(item));
    j["operationTrace"] = std::move(trace);
    j["sourceBeforeFile"] = a.source_before_file;
    j["targetBeforeFile"] = a.target_before_file;
    j["targetAfterFile"] = optional_text(a.target_after_file);
    return j;
}

// Writes through a temporary file and a rename, so a failed write never leaves a truncated file.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
    const std::string final_path = path.native();
    // The temporary file sits next to the final one, so the rename stays in the same directory. A
    // leftover .tmp from an earlier run is truncated by O_TRUNC, and the mode 0666 is still
    // reduced by the process umask.
    const std::string tmp_path = final_path + ".tmp";
    int fd = ::open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return error::io_error_from_errno(errno);
    size_t done = 0;
    while (done < bytes.size()) {
        // write may store fewer bytes than asked, so the loop continues from done, and a call cut
        // short by a signal (EINTR) is simply retried.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            ::unlink(tmp_path.c_str());
            return error::io_error_from_errno(e);
        }
        done += static_cast<size_t>(n);
    }
    // close can report a delayed write error, so its failure counts and the temporary file is
    // removed.
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(tmp_path.c_str());
        return error::io_error_from_errno(e);
    }
    // On POSIX, rename replaces an existing file at the final path in one step.
    if (::rename(tmp_path.c_str(), final_path.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp_path.c_str());
        return error::io_error_from_errno(e);
    }
    return {};
}

Result<void> create_dirs(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return error::io_error_from_errno(ec.value());
    // create_directories succeeds quietly when the path exists; a file there is still no directory.
    if (!std::filesystem::is_directory(dir, ec)) return error::io_error_from_errno(ENOTDIR);
    return {};
}

StressResult<std::string> xml_text(const XmlElement& root) {
    auto text = xml_utils::write_xml_string(root);
    if (!text) return StressError::from_app_error(AppError::xml_write(std::move(text).error()));
    return std::move(text).value();
}

}  // namespace

std::string quote_debug(std::string_view text) { return debug_quote::quote(text, debug_quote::Escapes::Invisible); }

std::string ExpectedOutcome::debug() const {
    switch (kind) {
    case Kind::Success: return "Success";
    case Kind::Any: return "Any";
    case Kind::ErrorContains: return "ErrorContains(" + quote_debug(text) + ")";
    }
    return {};
}

uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
    // Times before the epoch clamp to 0.
    return secs > 0 ? static_cast<uint64_t>(secs) : 0;
}

std::string case_dir_name(uint64_t seconds, uint64_t seed) {
    // For example, 100 seconds and seed 7 give "100_7". Two failures with the same seed in the
    // same second share a directory, and the later files replace the earlier ones.
    return std::to_string(seconds) + "_" + std::to_string(seed);
}

StressResult<std::string> write_case_json(const FailureArtifact& artifact) {
    try {
        // dump(2) is exactly the case file's layout: two-space indent, "[]" for an empty array,
        // lower-case \u00XX escapes, non-ASCII kept, round-trip floats with ".0" for whole ones.
        return to_json(artifact).dump(2);
    } catch (const nlohmann::json::exception& e) {
        // Serialization can throw, for example on invalid UTF-8 in a string. The bracketed
        // exception id is dropped from the detail.
        return StressError("failed to serialize failure case", strip_json_exception_prefix(e.what()));
    }
}

StressResult<std::filesystem::path> persist_failure_artifact(const std::filesystem::path& out_dir,
                                                             const FailureArtifact& artifact,
                                                             const XmlElement& source_before,
                                                             const XmlElement& target_before,
                                                             const XmlElement* target_after) {
    // Existing directories are accepted, so repeated runs reuse out_dir.
    if (auto r = create_dirs(out_dir); !r)
        return StressError("failed to create stress out dir " + config::path_text(out_dir), r.error().payload());

    const uint64_t seconds = unix_seconds(std::chrono::system_clock::now());
    const std::filesystem::path case_dir = out_dir / case_dir_name(seconds, artifact.seed);
    if (auto r = create_dirs(case_dir); !r)
        return StressError("failed to create case dir " + config::path_text(case_dir), r.error().payload());

    // Both before-documents are rendered before anything is written into the case directory.
    const std::string source_text = TRY(xml_text(source_before));
    const std::string target_text = TRY(xml_text(target_before));

    if (auto r = write_file(case_dir / "source_before.xml", source_text); !r)
        return StressError("failed to write source_before.xml", r.error().payload());
    if (auto r = write_file(case_dir / "target_before.xml", target_text); !r)
        return StressError("failed to write target_before.xml", r.error().payload());
    // Without an after document, no target_after.xml is written; the artifact's targetAfterFile
    // text is what case.json records.
    if (target_after) {
        const std::string after_text = TRY(xml_text(*target_after));
        if (auto r = write_file(case_dir / "target_after.xml", after_text); !r)
            return StressError("failed to write target_after.xml", r.error().payload());
    }

    // case.json comes last: since each write returns on failure, a case directory that holds
    // case.json already holds every XML file written before it.
    const std::string json = TRY(write_case_json(artifact));
    if (auto r = write_file(case_dir / "case.json", json); !r)
        return StressError("failed to write case.json", r.error().payload());
    return case_dir;
}

StressResult<FailureArtifact> load_failure_artifact(const std::filesystem::path& path) {
    // The read or parse error payload goes into the returned StressError together with the path.
    auto text = file::read_text_file(path.native());
    if (!text) return StressError("failed to read case file " + config::path_text(path), text.error().payload());
    auto artifact = read_case_json(*text);
    if (!artifact) return StressError("failed to parse case file " + config::path_text(path), artifact.error());
    return std::move(artifact).value();
}

}  // namespace stress::artifacts
