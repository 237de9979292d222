/* Two hashes for leaptrail-lab's --plugin, one of each kind:
 *
 *   cc -O2 -shared -fPIC -I lab/include lab/examples/hash_plugin_example.c -o example.so
 *   leaptrail-lab --plugin ./example.so --seeds 2 a8 1000000       the descriptor: FNV-1a-64
 *   leaptrail-lab --plugin ./example.so:hash a8 1000000            the plain 32-bit function
 *
 * Installed, as share/doc/leaptrail/examples/hash_plugin_example.c, it
 * builds against the installed header without the -I.
 */
#include <leaptrail/hash_plugin.h>

/* FNV-1a at 64 bits, its offset basis XORed with the seed: exactly its 8
 * bytes to out, as the lab checks. */
static void fnv1a_64(const void* key, size_t length, uint64_t seed, void* out)
{
    const unsigned char* p = (const unsigned char*)key;
    uint64_t h = 0xCBF29CE484222325ull ^ seed;
    for (size_t i = 0; i < length; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    unsigned char* o = (unsigned char*)out;
    for (int i = 0; i < 8; ++i) o[i] = (unsigned char)(h >> (8 * i));
}

const struct leaptrail_hash_plugin leaptrail_hash_plugin = {LEAPTRAIL_HASH_PLUGIN_VERSION, "FNV-1a-64", 64, 1,
                                                             fnv1a_64};

/* The plain form: 32 bits, no seed. */
uint32_t hash(const void* key, size_t length)
{
    const unsigned char* p = (const unsigned char*)key;
    uint32_t h = 0x811C9DC5u;
    for (size_t i = 0; i < length; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}
