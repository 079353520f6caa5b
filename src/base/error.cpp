/*
 * Turns an AppError into the text users see and a diagnostic text, and gives the carried text for
 * the kinds that wrap an I/O, reader or writer failure. display and debug switch on the kind alone
 * and add the payload only for kinds built with one; io_error_from_errno builds the Io kind from
 * an errno value.
 */
#include "base/error.h"

#include <cstring>
#include <string>

#include "base/debug_quote.h"

namespace {

std::string quoted_debug(const std::string& s) { return debug_quote::quote(s, debug_quote::Escapes::AsciiControls); }

}  // namespace

std::string AppError::display() const {
    switch (kind_) {
    case Kind::Io: return "I/O error: " + payload_;
    case Kind::XmlParse: return "XML parse error: " + payload_;
    case Kind::XmlWrite: return "XML write error: " + payload_;
    case Kind::MissingDoc: return "Document not loaded for side";
    case Kind::MissingSourceNode: return "Source node not found";
    case Kind::MissingTargetScreen: return "Target screen not found";
    case Kind::UnsupportedCopy: return "Unsupported copy request";
    case Kind::Validation: return "Validation failed: " + payload_;
    }
    // Reached only for a kind_ outside the enumerators; the result is then empty.
    return {};
}

std::string AppError::debug() const {
    switch (kind_) {
    // The carried system error is named like the reader's and the writer's.
    case Kind::Io: return "Io(IoError(" + quoted_debug(payload_) + "))";
    case Kind::XmlParse: return "XmlParse(XmlReadError(" + quoted_debug(payload_) + "))";
    case Kind::XmlWrite: return "XmlWrite(XmlWriteError(" + quoted_debug(payload_) + "))";
    case Kind::MissingDoc: return "MissingDoc";
    case Kind::MissingSourceNode: return "MissingSourceNode";
    case Kind::MissingTargetScreen: return "MissingTargetScreen";
    case Kind::UnsupportedCopy: return "UnsupportedCopy";
    case Kind::Validation: return "Validation(" + quoted_debug(payload_) + ")";
    }
    return {};
}

// Gives back the payload itself, so for these three kinds it is display's text without its prefix.
std::optional<std::string> AppError::source() const {
    switch (kind_) {
    case Kind::Io:
    case Kind::XmlParse:
    case Kind::XmlWrite: return payload_;
    default: return std::nullopt;
    }
}

namespace error {

AppError io_error_from_errno(int errnum) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* msg = strerror_r(errnum, buf, sizeof buf);
    // For example, errno ENOENT on glibc gives "No such file or directory (os error 2)".
    std::string text = msg ? msg : "Unknown error";
    text += " (os error " + std::to_string(errnum) + ")";
    return AppError::io(std::move(text));
}

}  // namespace error
