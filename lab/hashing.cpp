/*
 * Turns blocks of tour records into hash values. Each record is decoded onto the path of the tour
 * before it, giving the first square that changed; the key is rebuilt from that square on, and a
 * hash that can resume continues from there while the others read the whole key. Paths, key
 * buffers and resumed states therefore carry over from tour to tour, and tours must be taken in
 * stream order. Several hashers can share one decoding of a block.
 */
#include "hashing.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "hash.h"
#include "move_list.h"
#include "tour_record.h"

namespace {

// index_of[s][t]: the index of target t in the row of square s.
struct target_indexes {
    uint8_t index_of[SQUARES + 1][SQUARES + 1];
};
// Built once from the zero-ended rows of list; squares count from 1, so row and column 0 stay
// unused. A pair that is no move reads 0, the same as a row's first target.
const target_indexes targets = [] {
    target_indexes t{};
    for (int s = 1; s <= SQUARES; ++s)
        for (int i = 0; list[s][i] != 0; ++i) t.index_of[s][list[s][i]] = static_cast<uint8_t>(i);
    return t;
}();

}  // namespace

key_hasher::key_hasher(const hash_entry& entry, key_kind kind)
    : entry_(entry), kind_(kind), incremental_(resumes(entry, kind))
{
}

const uint8_t* key_hasher::key() const
{
    switch (kind_) {
    case key_kind::text:
        return reinterpret_cast<const uint8_t*>(words_);
    case key_kind::squares:
        return path_;
    case key_kind::moves:
        break;
    }
    return bytes_;
}

// Rewrites only what a change from path index f on can touch; the rest must still hold the
// preceding tour's key.
void key_hasher::make_key(int f)
{
    switch (kind_) {
    case key_kind::text:
        // Word j covers squares 2j and 2j + 1, so f = 5 starts at word 2, which holds squares 4
        // and 5.
        for (int j = f / 2; j < 32; ++j) words_[j] = text_word(path_[2 * j], path_[2 * j + 1]);
        break;
    case key_kind::squares:  // the squares themselves
        break;
    case key_kind::moves:
        // Move i joins squares i and i + 1, so a change at f = 5 already alters move 4.
        for (int i = f > 0 ? f - 1 : 0; i < SQUARES - 1; ++i) bytes_[i] = targets.index_of[path_[i]][path_[i + 1]];
        break;
    }
}

// For a resumed hash, f must be relative to the path last given to this same hasher; 0 starts
// afresh.
hash_value key_hasher::value_of(int f, const uint8_t* path, const uint8_t* key)
{
    if (!incremental_) return ::value_of(entry_, key, static_cast<size_t>(key_bytes()));
    if (entry_.form == hash_form::velmora) return {velmora_.next(path, f), 0};
    return {crc_.next(path, f), 0};
}

const uint8_t* key_hasher::read_record(const uint8_t* p, const uint8_t* end, int& first)
{
    return tour_record::get(p, end, path_, first);
}

void key_hasher::hash_block(const tour_block& block, uint32_t* out)
{
    const uint8_t* p = block.bytes.data();
    const uint8_t* const end = p + block.bytes.size();
    for (uint64_t t = 0; t < block.tours; ++t) {
        int f = 0;
        p = read_record(p, end, f);
        if (needs_key()) make_key(f);
        out[t] = low_window(value_of(f, path_, key()));
    }
}

const uint8_t* key_hasher::key_of_path(const uint8_t* path)
{
    std::memcpy(path_, path, SQUARES);
    make_key(0);
    return key();
}

hash_value key_hasher::value_of_path(const uint8_t* path)
{
    std::memcpy(path_, path, SQUARES);
    if (needs_key()) make_key(0);
    return value_of(0, path_, key());
}

// All hashers must share one key kind, as the first one decodes and makes the keys for all.
void key_hasher::hash_blocks(std::vector<key_hasher>& hashers, const tour_block& block, const uint8_t* before,
                             uint32_t* const* out, double* ns, hash_value* const* full)
{
    if (hashers.empty()) return;
    key_hasher& keys = hashers.front();
    bool keyed = false;
    for (const key_hasher& h : hashers) keyed |= h.needs_key();
    const size_t key_bytes = static_cast<size_t>(keys.key_bytes());
    // The tours are taken a batch at a time: their paths and keys made once
    // and kept in the nearest cache while each hash goes through them, each
    // hash timed over the batch, so that its speed is measured on these
    // keys at a clock reading per batch.
    struct batch_tour {
        int first;
        uint8_t path[SQUARES];
        uint8_t key[128];
    };
    constexpr uint64_t BATCH = 128;
    batch_tour batch[BATCH];
    for (size_t h = 0; h < hashers.size(); ++h) ns[h] = 0;
    const uint8_t* p = block.bytes.data();
    const uint8_t* const end = p + block.bytes.size();
    // The first record is decoded against the tour before the block, whichever block this hasher
    // had last.
    std::memcpy(keys.path_, before, SQUARES);
    for (uint64_t from = 0; from < block.tours; from += BATCH) {
        const uint64_t n = std::min(BATCH, block.tours - from);
        for (uint64_t i = 0; i < n; ++i) {
            int first = 0;
            p = keys.read_record(p, end, first);
            // The block's first key is made whole: the hashers saw other tours before it.
            batch[i].first = from + i == 0 ? 0 : first;
            std::memcpy(batch[i].path, keys.path_, SQUARES);
            if (keyed) {
                keys.make_key(batch[i].first);
                std::memcpy(batch[i].key, keys.key(), key_bytes);
            }
        }
        // Lanes are handed out in hash order, one for 32 bits and two for wider: widths 32, 64, 32
        // take out[0], out[1] with out[2], and out[3]. The whole values go by hash index instead.
        uint32_t* const* window = out;
        for (size_t h = 0; h < hashers.size(); ++h) {
            key_hasher& k = hashers[h];
            const bool wide = k.entry_.width != 32;
            uint32_t* const low = window[0] + from;
            uint32_t* const high = wide ? window[1] + from : nullptr;
            hash_value* const whole = full && full[h] ? full[h] + from : nullptr;
            const auto start = std::chrono::steady_clock::now();
            for (uint64_t i = 0; i < n; ++i) {
                const hash_value v = k.value_of(batch[i].first, batch[i].path, batch[i].key);
                low[i] = low_window(v);
                if (wide) high[i] = high_window(v, k.entry_.width);
                if (whole) whole[i] = v;
            }
            ns[h] += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
            window += wide ? 2 : 1;
        }
    }
}
