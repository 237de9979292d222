// Zeroed memory for the counts of a test, given back when the test ends.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

// Holds one private anonymous mapping for the object's lifetime and lends its address through
// get().
class lab_memory {
public:
    explicit lab_memory(size_t bytes) : bytes_(bytes)
    {
        // mmap rejects a length of 0, so data_ stays null and the destructor skips munmap.
        if (bytes == 0) return;
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("no memory for the counts");
        data_ = static_cast<uint8_t*>(p);
    }
    ~lab_memory()
    {
        if (data_) munmap(data_, bytes_);
    }
    // A copy would unmap the same pages a second time.
    lab_memory(const lab_memory&) = delete;
    lab_memory& operator=(const lab_memory&) = delete;
    uint8_t* get() const { return data_; }

private:
    size_t bytes_;
    uint8_t* data_ = nullptr;
};
