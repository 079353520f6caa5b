/*
 * Keeps an outermost message over a flat list of underlying messages; each constructor flattens
 * what it wraps so chain_text can join everything with ": ".
 */
#include "stress/error.h"

namespace stress {

StressError::StressError(std::string message, std::string cause) : message_(std::move(message)) {
    // An empty cause is still stored, so chain_text then ends in ": ".
    causes_.push_back(std::move(cause));
}

StressError::StressError(std::string message, const StressError& cause) : message_(std::move(message)) {
    causes_.reserve(1 + cause.causes_.size());
    // Flattening keeps the nearest first: wrapping A with causes [B] under M gives M with causes
    // [A, B].
    causes_.push_back(cause.message_);
    causes_.insert(causes_.end(), cause.causes_.begin(), cause.causes_.end());
}

StressError::StressError(std::string message, const AppError& cause)
    : StressError(std::move(message), from_app_error(cause)) {}

StressError StressError::from_app_error(const AppError& error) {
    StressError out(error.display());
    // The carried error's text is added only when there is one.
    if (auto source = error.source()) out.causes_.push_back(std::move(*source));
    return out;
}

std::string StressError::chain_text() const {
    std::string out = message_;
    for (const auto& c : causes_) {
        out += ": ";
        out += c;
    }
    return out;
}

}  // namespace stress
