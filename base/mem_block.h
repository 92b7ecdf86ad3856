// Owner of one MemAlloc block: released with MemFree when replaced or when the
// owner goes out of scope, so failure paths need no manual clean-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/file_io.h"

class MemBlock {
public:
    MemBlock() = default;
    ~MemBlock() { Reset(); }
    MemBlock(const MemBlock&) = delete;
    MemBlock& operator=(const MemBlock&) = delete;
    MemBlock(MemBlock&& other) noexcept : data_(other.data_), size_(other.size_)
    {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    MemBlock& operator=(MemBlock&& other) noexcept
    {
        if (this != &other) {
            Reset();
            data_ = other.data_;
            size_ = other.size_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }

    // Replaces the block by a new zero-filled one; false when memory runs out.
    bool Allocate(size_t size)
    {
        Reset();
        data_ = static_cast<uint8_t*>(MemAlloc(size));
        size_ = data_ ? size : 0;
        return data_ != nullptr;
    }
    void Reset()
    {
        if (data_)
            MemFree(data_);
        data_ = nullptr;
        size_ = 0;
    }
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};
