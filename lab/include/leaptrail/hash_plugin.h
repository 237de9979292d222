/* A hash of your own for leaptrail-lab's --plugin.
 *
 * Export one descriptor, named leaptrail_hash_plugin (or give its name as
 * --plugin FILE.so:NAME), and the lab judges the hash at its own width and,
 * when it is seeded, under the run's seeds:
 *
 *     #include <leaptrail/hash_plugin.h>
 *     static void my_hash(const void* key, size_t length, uint64_t seed, void* out) { ... }
 *     const struct leaptrail_hash_plugin leaptrail_hash_plugin = {
 *         LEAPTRAIL_HASH_PLUGIN_VERSION, "MyHash-64", 64, 1, my_hash};
 *
 * A plugin that exports only a function uint32_t hash(const void*, size_t)
 * is loaded as a 32-bit hash without a seed. A whole plugin of each kind is
 * installed as share/doc/leaptrail/examples/hash_plugin_example.c.
 */
#ifndef LEAPTRAIL_HASH_PLUGIN_H
#define LEAPTRAIL_HASH_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#define LEAPTRAIL_HASH_PLUGIN_VERSION 1

/* Writes the value of the key's length bytes under seed: exactly width / 8
 * bytes, the value little-endian, to out; a longer digest is cut to them
 * (16 of SHA-256's 32 for a 128-bit value). The lab checks: it calls the
 * function into 64 bytes of room filled with known bytes, refuses the
 * plugin as it loads when the function writes more or fewer, and ends a
 * run in which a call it checks wrote past the value. It is called from
 * several threads at once, so it keeps no state between calls. */
typedef void (*leaptrail_hash_fn)(const void* key, size_t length, uint64_t seed, void* out);

struct leaptrail_hash_plugin {
    uint32_t version;       /* LEAPTRAIL_HASH_PLUGIN_VERSION */
    const char* name;       /* the hash's name in the output: printable, without '@' */
    uint32_t width;         /* bits of the value: 32, 64 or 128 */
    uint32_t seeded;        /* nonzero when the seed changes the function */
    leaptrail_hash_fn hash; /* the function */
};

#endif
