// Error values of the engine, the store and the command layer.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

// The XML reader's failure: "Malformed XML. {row}:{column} {message}" or "Cannot parse".
struct XmlReadError {
    std::string text;
    const std::string& display() const { return text; }
};

// The XML writer's failure; its text begins "emitter error: ".
struct XmlWriteError {
    std::string text;
    const std::string& display() const { return text; }
};

// Value-or-error, shaped like std::expected (not in libstdc++ 12).
template <class T, class E>
class [[nodiscard]] Expected {
public:
    Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& value() & {
        assert(has_value());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(has_value());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(has_value());
        return std::get<0>(std::move(v_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    E& error() & {
        assert(!has_value());
        return std::get<1>(v_);
    }
    const E& error() const& {
        assert(!has_value());
        return std::get<1>(v_);
    }
    E&& error() && {
        assert(!has_value());
        return std::get<1>(std::move(v_));
    }

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
public:
    Expected() = default;
    Expected(E error) : e_(std::move(error)) {}

    bool has_value() const { return !e_.has_value(); }
    explicit operator bool() const { return has_value(); }
    void value() const { assert(has_value()); }
    E& error() & { return *e_; }
    const E& error() const& { return *e_; }
    E&& error() && { return std::move(*e_); }

private:
    std::optional<E> e_;
};

// The one error type of the engine and the desktop program; the variants keep this order.
class AppError {
public:
    enum class Kind {
        Io,
        XmlParse,
        XmlWrite,
        MissingDoc,
        MissingSourceNode,
        MissingTargetScreen,
        UnsupportedCopy,
        Validation,
    };

    // A failed file operation: the system's message and " (os error N)", or a fixed text.
    static AppError io(std::string text) { return AppError(Kind::Io, std::move(text)); }
    static AppError xml_parse(XmlReadError e) { return AppError(Kind::XmlParse, std::move(e.text)); }
    static AppError xml_write(XmlWriteError e) { return AppError(Kind::XmlWrite, std::move(e.text)); }
    static AppError missing_doc() { return AppError(Kind::MissingDoc, {}); }
    static AppError missing_source_node() { return AppError(Kind::MissingSourceNode, {}); }
    static AppError missing_target_screen() { return AppError(Kind::MissingTargetScreen, {}); }
    static AppError unsupported_copy() { return AppError(Kind::UnsupportedCopy, {}); }
    static AppError validation(std::string message) { return AppError(Kind::Validation, std::move(message)); }

    Kind kind() const { return kind_; }
    // The carried I/O, reader or writer text, or the Validation message; empty for the rest.
    const std::string& payload() const { return payload_; }

    // The text callers and the page show.
    std::string display() const;
    // Diagnostics only, e.g. Validation("Nothing to undo").
    std::string debug() const;
    // The carried error's text for Io, XmlParse and XmlWrite; none otherwise.
    std::optional<std::string> source() const;

    bool operator==(const AppError&) const = default;

private:
    AppError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    std::string payload_;
};

template <class T>
using Result = Expected<T, AppError>;

// Propagates an error out of the enclosing function, else yields the value, none for Expected<void, E>
// (GNU statement expression).
#define TRY(expr)                                                \
    ({                                                           \
        auto _try_result = (expr);                               \
        if (!_try_result) return std::move(_try_result).error(); \
        std::move(_try_result).value();                          \
    })

namespace error {

// The Io error of an errno value: the system's message followed by " (os error N)".
AppError io_error_from_errno(int errnum);

}  // namespace error
