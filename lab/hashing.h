// One hash's values for the tours of a stream, block by block.
#pragma once

#include <cstdint>
#include <vector>

#include "catalog.h"
#include "tour_hashes.h"
#include "tour_stream.h"

// What a hash is handed for each tour.
enum class key_kind {
    text,     // the 128-character text of its square names
    squares,  // its 64 square numbers, one byte each
    moves,    // its 63 moves, each the index of the target in the move list's row
};

constexpr int key_length(key_kind k) { return k == key_kind::text ? 128 : k == key_kind::squares ? 64 : 63; }

// Whether e goes on from the running values of each key's unchanged
// squares, as the census does, instead of reading the key whole:
// FNV1A_Velmora and CRC32 on the text.
inline bool resumes(const hash_entry& e, key_kind k) { return k == key_kind::text && e.form != hash_form::whole; }

// Follows a stream's tours and makes each key from its first changed square
// on; FNV1A_Velmora and CRC32 on the text go on from the running values of
// the unchanged squares, as the census does, and need no key.
class key_hasher {
public:
    key_hasher(const hash_entry& entry, key_kind kind);

    // The low 32 bits of the values of the block's tours, in order, into
    // out (block.tours of them).
    void hash_block(const tour_block& block, uint32_t* out);

    // The windows counted of the values (windows_of(width) of them each) of
    // several hashes of one kind of key, for a block whose tours follow the
    // tour before (its 64 squares), whatever the hashers saw last: its first
    // key is made whole. The windows of hashers[0] go to out[0], out[1] ...,
    // then those of hashers[1], and so on. The tours are read and their keys
    // made once, by the first. ns[h]: the nanoseconds hashers[h] took.
    // Where full is given and full[h] is not null, hashers[h]'s whole values
    // go there too.
    static void hash_blocks(std::vector<key_hasher>& hashers, const tour_block& block, const uint8_t* before,
                            uint32_t* const* out, double* ns, hash_value* const* full = nullptr);

    // The value of the tour whose squares are path, its key made whole.
    hash_value value_of_path(const uint8_t* path);

    // The key of the tour whose squares are path, made whole (key_length
    // bytes, valid until the next call), whatever the hash reads of it.
    const uint8_t* key_of_path(const uint8_t* path);

private:
    // Puts the record at p in path_; returns the record's end.
    const uint8_t* read_record(const uint8_t* p, const uint8_t* end, int& first);
    // Makes the key of path_ from square f on.
    void make_key(int f);
    const uint8_t* key() const;
    int key_bytes() const { return key_length(kind_); }
    bool needs_key() const { return !incremental_; }
    // The hash of the tour path, whose key is key, made from square f on.
    hash_value value_of(int f, const uint8_t* path, const uint8_t* key);

    const hash_entry& entry_;
    const key_kind kind_;
    bool incremental_;
    // The squares, and room for a record copied whole: copies of a fixed
    // size are a few moves, those of the record's own length a call.
    alignas(64) uint8_t path_[2 * SQUARES] = {};
    uint32_t words_[32] = {};  // the text key, as the little-endian words it makes
    uint8_t bytes_[64] = {};   // the moves key
    velmora_of_tours velmora_;
    crc32_of_tours crc_;
};
