// Hashes of a user's own, loaded by --plugin: one as good as plain FNV-1a
// (the same function), and one that is plainly weak.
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
