#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace tinysong {

// A heap array of a size fixed when it is made, its elements value-initialised (zero for
// numbers and plain records). The loader's work areas know their size before they are filled,
// so they need none of std::vector's growth; this is what remains of it, a few instructions
// in the small program where the vector would bring its growth and length checks. Allocation
// fails as new[] does.
template <typename T> class OwnedArray {
public:
    OwnedArray() = default;
    explicit OwnedArray(std::size_t count)
        : elements_(count == 0 ? nullptr : new T[count]())
        , size_(count)
    {}
    // A moved-from array is empty.
    OwnedArray(OwnedArray&& other) noexcept
        : elements_(std::move(other.elements_))
        , size_(std::exchange(other.size_, 0))
    {}
    OwnedArray& operator=(OwnedArray&& other) noexcept
    {
        elements_ = std::move(other.elements_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return elements_.get(); }
    const T* data() const { return elements_.get(); }
    T& operator[](std::size_t k) { return elements_[k]; }
    const T& operator[](std::size_t k) const { return elements_[k]; }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }

private:
    std::unique_ptr<T[]> elements_;
    std::size_t size_ = 0;
};

} // namespace tinysong
