// A vector of half the size of std::vector's bookkeeping: a large tree holds two per element, and
// millions of elements.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

// The members of std::vector the tree's users need, with the same meaning and the same iterator
// invalidation; the element type may be incomplete where the vector is declared.
template <class T>
class CompactVector {
public:
    using value_type = T;
    using size_type = size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    CompactVector() noexcept = default;
    CompactVector(std::initializer_list<T> items) { assign_copy(items.begin(), items.end()); }
    CompactVector(const std::vector<T>& items) { assign_copy(items.begin(), items.end()); }
    CompactVector(std::vector<T>&& items) { assign_move(items.begin(), items.end()); }
    CompactVector(const CompactVector& o) { assign_copy(o.begin(), o.end()); }
    // Leaves the source empty with no storage, so its destructor frees nothing.
    CompactVector(CompactVector&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), cap_(std::exchange(o.cap_, 0)) {}
    // Copy-and-swap: the copy is made before anything changes, so a throwing element copy leaves
    // this vector as it was.
    CompactVector& operator=(const CompactVector& o) {
        if (this != &o) {
            CompactVector copy(o);
            swap(copy);
        }
        return *this;
    }
    CompactVector& operator=(CompactVector&& o) noexcept {
        // The old contents end up in moved and are freed when it goes out of scope; a self-move
        // takes the storage and swaps it straight back.
        CompactVector moved(std::move(o));
        swap(moved);
        return *this;
    }
    // Assignment from a std::vector or an initializer list builds a temporary and move-assigns it,
    // so a failing build leaves this vector unchanged.
    CompactVector& operator=(std::vector<T>&& items) { return *this = CompactVector(std::move(items)); }
    CompactVector& operator=(const std::vector<T>& items) { return *this = CompactVector(items); }
    CompactVector& operator=(std::initializer_list<T> items) { return *this = CompactVector(items); }
    ~CompactVector() { release(); }

    void swap(CompactVector& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        std::swap(cap_, o.cap_);
    }

    iterator begin() noexcept { return data_; }
    iterator end() noexcept { return data_ + size_; }
    const_iterator begin() const noexcept { return data_; }
    const_iterator end() const noexcept { return data_ + size_; }
    const_iterator cbegin() const noexcept { return data_; }
    const_iterator cend() const noexcept { return data_ + size_; }
    reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

    size_t size() const noexcept { return size_; }
    size_t capacity() const noexcept { return cap_; }
    bool empty() const noexcept { return size_ == 0; }
    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }

    // No bounds check here; at() is the checked form.
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    T& at(size_t i) {
        if (i >= size_) throw std::out_of_range("CompactVector::at");
        return data_[i];
    }
    const T& at(size_t i) const {
        if (i >= size_) throw std::out_of_range("CompactVector::at");
        return data_[i];
    }
    // front and back require a non-empty vector.
    T& front() { return data_[0]; }
    const T& front() const { return data_[0]; }
    T& back() { return data_[size_ - 1]; }
    const T& back() const { return data_[size_ - 1]; }

    void reserve(size_t n) {
        if (n > cap_) reallocate(n);
    }
    void shrink_to_fit() {
        // Shrinking an empty vector frees the block, since reallocate(0) allocates nothing.
        if (cap_ > size_) reallocate(size_);
    }
    // Keeps the capacity; only the elements are destroyed.
    void clear() noexcept {
        std::destroy(begin(), end());
        size_ = 0;
    }

    void push_back(const T& v) { emplace_back(v); }
    void push_back(T&& v) { emplace_back(std::move(v)); }
    template <class... A>
    T& emplace_back(A&&... args) {
        if (size_ == cap_) {
            // Built first: the arguments may refer into this vector.
            T value(std::forward<A>(args)...);
            // Capacity doubles from 1 (0, 1, 2, 4, 8, and so on) and is capped at kMax.
            reallocate(grown());
            ::new (static_cast<void*>(data_ + size_)) T(std::move(value));
        } else {
            ::new (static_cast<void*>(data_ + size_)) T(std::forward<A>(args)...);
        }
        return data_[size_++];
    }
    // Precondition: the vector is not empty.
    void pop_back() { std::destroy_at(data_ + --size_); }

    iterator insert(const_iterator pos, T value) {
        // The offset is taken before emplace_back, which may reallocate and leave pos pointing
        // into freed storage.
        const size_t at = static_cast<size_t>(pos - data_);
        emplace_back(std::move(value));
        // The new element at the end is rotated into place: inserting x at 1 into [a, b, c] gives
        // [a, b, c, x], then [a, x, b, c].
        std::rotate(data_ + at, data_ + size_ - 1, data_ + size_);
        return data_ + at;
    }
    iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
    iterator erase(const_iterator first, const_iterator last) {
        // Offsets from data_ turn the const iterators into writable pointers.
        T* f = data_ + (first - data_);
        T* l = data_ + (last - data_);
        if (f != l) {
            // The tail is moved down over the erased range, and the leftover moved-from slots are
            // destroyed. Erasing [1, 3) from [a, b, c, d, e] moves d and e to slots 1 and 2 and
            // destroys slots 3 and 4.
            T* new_end = std::move(l, end(), f);
            std::destroy(new_end, end());
            size_ = static_cast<uint32_t>(new_end - data_);
        }
        return f;
    }

    friend bool operator==(const CompactVector& a, const CompactVector& b) {
        // The four-iterator form of std::equal returns false on differing lengths before comparing
        // any elements.
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const CompactVector& a, const std::vector<T>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    // Size and capacity are stored as 32-bit counts, so no vector holds more than 2^32 - 1
    // elements.
    static constexpr size_t kMax = std::numeric_limits<uint32_t>::max();

    size_t grown() const {
        if (cap_ == kMax) throw std::length_error("CompactVector too long");
        return std::min<size_t>(kMax, cap_ ? 2 * size_t(cap_) : 1);
    }

    void reallocate(size_t n) {
        if (n > kMax) throw std::length_error("CompactVector too long");
        T* fresh = n ? std::allocator<T>().allocate(n) : nullptr;
        // Elements are moved only when moving cannot throw. Otherwise they are copied, so a
        // throwing copy leaves the old block and its elements intact, and the fresh block is
        // freed.
        if constexpr (std::is_nothrow_move_constructible_v<T>) {
            std::uninitialized_move(begin(), end(), fresh);
        } else {
            try {
                std::uninitialized_copy(begin(), end(), fresh);
            } catch (...) {
                std::allocator<T>().deallocate(fresh, n);
                throw;
            }
        }
        // release() zeroes size_, so the count is saved first and restored for the new block.
        const uint32_t size = size_;
        // Destroys the old elements, whether moved-from or the copied originals, and frees the old
        // block.
        release();
        data_ = fresh;
        size_ = size;
        cap_ = static_cast<uint32_t>(n);
    }

    void release() noexcept {
        std::destroy(begin(), end());
        // A vector with no capacity has no block to free.
        if (data_) std::allocator<T>().deallocate(data_, cap_);
        data_ = nullptr;
        size_ = cap_ = 0;
    }

    template <class It>
    void assign_copy(It first, It last) {
        // One reservation covers the whole range, so building from n elements allocates once.
        reserve(static_cast<size_t>(std::distance(first, last)));
        for (; first != last; ++first) emplace_back(*first);
    }
    template <class It>
    void assign_move(It first, It last) {
        reserve(static_cast<size_t>(std::distance(first, last)));
        for (; first != last; ++first) emplace_back(std::move(*first));
    }

    T* data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t cap_ = 0;
};
