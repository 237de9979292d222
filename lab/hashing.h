// One hash's values for the tours of a stream, block by block.
#pragma once

#include <cstdint>
#include <vector>

#include "catalog.h"
#include "tour_stream.h"

// What a hash is handed for each tour.
enum class key_kind {
    text,     // the 128-character text of its square names
    squares,  // its 64 square numbers, one byte each
    moves,    // its 63 moves, each the index of the target in the move list's row
};

constexpr int key_length(key_kind k) { return k == key_kind::text ? 128 : k == key_kind::squares ? 64 : 63; }

// Follows a stream's tours and makes each key from its first changed square
// on; FNV1A_Velmora and CRC32 on the text resume from the last unchanged
// block or word, as the census does.
class key_hasher {
public:
    key_hasher(const hash_entry& entry, key_kind kind);

    // The values of the block's tours, in order, into out (block.tours of them).
    void hash_block(const tour_block& block, uint32_t* out);
    // The same for a block whose tours follow the tour before (its 64
    // squares), whatever this hasher saw last: its first key is made whole.
    void hash_block(const tour_block& block, const uint8_t* before, uint32_t* out);

    // The values of several hashes of one kind of key (hashers[h] into
    // out[h]) for a block as above, its tours read and their keys made once,
    // by the first.
    static void hash_blocks(std::vector<key_hasher>& hashers, const tour_block& block, const uint8_t* before,
                            uint32_t* const* out);

    // The key of the latest tour.
    const uint8_t* key() const;
    int key_bytes() const { return key_length(kind_); }
    const int* path() const { return path_; }

private:
    // Makes the key of path_ from square f on.
    void make_key(int f);
    // The hash of the key that keys holds, made from square f on.
    uint32_t value_of(int f, const key_hasher& keys);

    const hash_entry& entry_;
    const key_kind kind_;
    bool incremental_;
    int path_[64] = {};
    uint32_t words_[32] = {};  // the text key, as the little-endian words it makes
    uint8_t bytes_[64] = {};   // the squares or moves key
    uint32_t fnv_a_[9] = {}, fnv_b_[9] = {};
    uint32_t crc_after_[65] = {};  // exclusive-or of the places' values after 0..64 squares
};
