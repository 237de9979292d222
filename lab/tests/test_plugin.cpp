// Hashes of a user's own, loaded by --plugin: one as good as plain FNV-1a
// (the same function), one that is plainly weak, and one whose bits are
// all mixed, which short runs cannot tell from an ideal hash.
#include <cstddef>
#include <cstdint>

extern "C" uint32_t fnv1a_copy(const void* key, size_t length)
{
    const auto* p = static_cast<const unsigned char*>(key);
    uint32_t h = 0x811C9DC5;
    for (size_t i = 0; i < length; ++i) h = (h ^ p[i]) * 16777619;
    return h;
}

// The sum of the bytes: every tour text holds the same letters, so this
// barely moves.
extern "C" uint32_t byte_sum(const void* key, size_t length)
{
    const auto* p = static_cast<const unsigned char*>(key);
    uint32_t h = 0;
    for (size_t i = 0; i < length; ++i) h += p[i];
    return h;
}

extern "C" uint32_t hash(const void* key, size_t length) { return fnv1a_copy(key, length) ^ 0x5bd1e995; }

// 64-bit FNV-1a, its bits then mixed through by a multiply-xorshift
// finalizer.
extern "C" uint32_t mixed(const void* key, size_t length)
{
    const auto* p = static_cast<const unsigned char*>(key);
    uint64_t h = 0xCBF29CE484222325;
    for (size_t i = 0; i < length; ++i) h = (h ^ p[i]) * 0x100000001B3;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EB;
    return static_cast<uint32_t>(h ^ (h >> 31));
}
