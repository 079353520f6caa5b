// An optional kept on the heap, for members that are rarely set in a large tree.
#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// An optional kept on the heap: namespace details are rare in these files, and holding them inline
// tripled the size of every element of a large tree. Copies are deep, like std::optional.
template <class T>
class HeapOptional {
public:
    HeapOptional() = default;
    HeapOptional(std::nullopt_t) {}
    HeapOptional(T v) : p_(std::make_unique<T>(std::move(v))) {}
    template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, HeapOptional> &&
             !std::is_same_v<std::decay_t<U>, std::nullopt_t>) explicit(!std::is_convertible_v<U&&, T>)
        HeapOptional(U&& v)
        : p_(std::make_unique<T>(std::forward<U>(v))) {}
    HeapOptional(const HeapOptional& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    HeapOptional(HeapOptional&&) noexcept = default;
    HeapOptional& operator=(const HeapOptional& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    HeapOptional& operator=(HeapOptional&&) noexcept = default;
    HeapOptional& operator=(std::nullopt_t) {
        p_.reset();
        return *this;
    }
    template <class U>
    requires std::is_constructible_v<T, U&&> HeapOptional& operator=(U&& v) {
        p_ = std::make_unique<T>(std::forward<U>(v));
        return *this;
    }

    template <class... A>
    T& emplace(A&&... a) {
        p_ = std::make_unique<T>(std::forward<A>(a)...);
        return *p_;
    }
    void reset() { p_.reset(); }
    bool has_value() const { return p_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }

    friend bool operator==(const HeapOptional& a, const HeapOptional& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    friend bool operator==(const HeapOptional& a, std::nullopt_t) { return !a.has_value(); }
    template <class U>
    requires(!std::is_same_v<std::decay_t<U>, HeapOptional> &&
             !std::is_same_v<std::decay_t<U>, std::nullopt_t>) friend bool
    operator==(const HeapOptional& a, const U& v) {
        return a.has_value() && *a == v;
    }

private:
    std::unique_ptr<T> p_;
};
