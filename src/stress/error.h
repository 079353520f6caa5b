// The stress tester's error value: a message over a chain of underlying messages.
#pragma once

#include <string>
#include <utility>
#include <vector>

// The engine's error.h; a plain "error.h" from this folder would name this file.
#include "base/error.h"

namespace stress {

// A failure of the stress tester, printed as its message and then ": " and each underlying message.
class StressError {
public:
    // A message without underlying error.
    explicit StressError(std::string message) : message_(std::move(message)) {}
    // A message over one underlying message, e.g. the number reader's or the I/O layer's text.
    StressError(std::string message, std::string cause);
    // A message over another stress error and its chain.
    StressError(std::string message, const StressError& cause);
    // A message over an engine error: its display text, then its carried error's text, if any.
    StressError(std::string message, const AppError& cause);

    // An engine error on its own: its display text over its carried error's text, if any.
    static StressError from_app_error(const AppError& error);

    // The outermost message.
    const std::string& message() const { return message_; }
    // The underlying messages, the nearest first.
    const std::vector<std::string>& causes() const { return causes_; }
    // The message and every underlying message joined by ": ".
    std::string chain_text() const;

    bool operator==(const StressError&) const = default;

private:
    std::string message_;
    std::vector<std::string> causes_;
};

// Value-or-error of the stress tester.
template <class T>
using StressResult = Expected<T, StressError>;

}  // namespace stress
