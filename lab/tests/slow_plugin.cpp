// Hashes of a user's own that are very slow: one that takes a second a
// call, and a 64-bit one that turns slow after its first 300,000 calls, so
// that a short run's second reading of the tours lasts for hours; a signal
// cuts each wait short.
#include <leaptrail/hash_plugin.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Its first call says so on standard error, so that a test can tell when
// the lab has begun to call it.
extern "C" uint32_t hash(const void*, size_t length)
{
    static std::atomic<bool> called{false};
    if (!called.exchange(true)) {
        const char said[] = "slow_plugin: first call\n";
        if (write(STDERR_FILENO, said, sizeof said - 1) < 0) return 0;
    }
    sleep(1);
    return static_cast<uint32_t>(length);
}

namespace {

std::atomic<uint64_t> calls{0};

void slow_later(const void* key, size_t length, uint64_t, void* out)
{
    if (calls.fetch_add(1, std::memory_order_relaxed) >= 300000) sleep(1);
    // FNV-1a over 64 bits: values spread enough for the counts.
    uint64_t h = 14695981039346656037u;
    const auto* p = static_cast<const unsigned char*>(key);
    for (size_t i = 0; i < length; ++i) h = (h ^ p[i]) * 1099511628211u;
    std::memcpy(out, &h, sizeof h);
}

}  // namespace

extern "C" const leaptrail_hash_plugin slow_later_plugin = {LEAPTRAIL_HASH_PLUGIN_VERSION, "slow_later", 64, 0,
                                                            slow_later};
