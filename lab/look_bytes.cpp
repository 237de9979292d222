/*
 * Flattens a look to bytes and rebuilds it by running one field list through two streams: the
 * writer appends each value's memory image to the caller's vector, the reader copies it back in
 * the same order. Nothing in the bytes names a field, a version or a byte order, so both processes
 * must agree on the layout of every type involved.
 */
#include "look_bytes.h"

#include <cstring>
#include <stdexcept>

namespace {

class writer {
public:
    explicit writer(std::vector<uint8_t>& out) : out_(out) {}
    template <class T>
    writer& operator<<(const T& v)
    {
        const auto* b = reinterpret_cast<const uint8_t*>(&v);
        out_.insert(out_.end(), b, b + sizeof v);
        return *this;
    }
    // Chosen over the template for these vectors, which would otherwise put out the vector object
    // itself, pointers and all. A 64-bit count goes first, then the elements.
    writer& operator<<(const std::vector<uint64_t>& v)
    {
        *this << static_cast<uint64_t>(v.size());
        const auto* b = reinterpret_cast<const uint8_t*>(v.data());
        out_.insert(out_.end(), b, b + v.size() * sizeof(uint64_t));
        return *this;
    }

private:
    std::vector<uint8_t>& out_;
};

class reader {
public:
    reader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}
    template <class T>
    reader& operator>>(T& v)
    {
        take(&v, sizeof v);
        return *this;
    }
    reader& operator>>(std::vector<uint64_t>& v)
    {
        uint64_t n = 0;
        *this >> n;
        // Dividing the bytes left, rather than multiplying n, cannot overflow, and a false count
        // is refused before resize allocates: 20 bytes left allow at most 2 elements.
        if (n > static_cast<uint64_t>(end_ - p_) / sizeof(uint64_t)) throw std::runtime_error("a look cut short");
        v.resize(static_cast<size_t>(n));
        take(v.data(), v.size() * sizeof(uint64_t));
        return *this;
    }
    const uint8_t* at() const { return p_; }

private:
    void take(void* to, size_t n)
    {
        if (static_cast<size_t>(end_ - p_) < n) throw std::runtime_error("a look cut short");
        // An empty vector's data() may be null, which memcpy must not be given even for no bytes.
        if (n > 0) std::memcpy(to, p_, n);
        p_ += n;
    }
    const uint8_t* p_;
    const uint8_t* end_;
};

// Every field of a look, in one order for both ways.
template <class Stream, class Look>
void fields(Stream& s, Look& l)
{
    // This order is the format: a field added here is both written and read, and one left out
    // keeps whatever the receiving look held.
    s << l.tours << l.bits << l.max_low << l.at_max_low << l.free_low << l.max_high << l.at_max_high << l.free_high;
    s << l.collisions << l.neighbour_collisions << l.histogram_low << l.histogram_high << l.width;
    s << l.collisions_high32 << l.neighbours_high32 << l.collisions_full << l.neighbours_full << l.full_known;
    for (auto& f : l.spectrum) s << f;
    for (auto& f : l.wide_spectrum) s << f;
    for (auto& f : l.prefixes) s << f;
    s << l.window_samples << l.window8_offset << l.window8_xors_offset << l.window8_x2 << l.window8_xors_x2;
}

// The reader takes the writer's operator's place.
struct reading {
    reader& r;
    template <class T>
    reading& operator<<(T& v)
    {
        r >> v;
        return *this;
    }
};

}  // namespace

void put_look(const look& l, std::vector<uint8_t>& out)
{
    writer w(out);
    fields(w, l);
}

const uint8_t* get_look(const uint8_t* p, const uint8_t* end, look& l)
{
    reader r(p, end);
    reading in{r};
    fields(in, l);
    // Where the next look would start, if several were put one after another. On a throw before
    // this, l is left partly filled.
    return r.at();
}
