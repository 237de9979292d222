#include "hashing.h"

#include <cstring>

#include "hash.h"
#include "search.h"
#include "tour_crc.h"

namespace {

// place[s][t]: the index of target t in the row of square s.
struct place_table {
    uint8_t of[SQUARES + 1][SQUARES + 1];
};
const place_table places = [] {
    place_table t{};
    for (int s = 1; s <= SQUARES; ++s)
        for (int i = 0; list[s][i] != 0; ++i) t.of[s][list[s][i]] = static_cast<uint8_t>(i);
    return t;
}();

}  // namespace

key_hasher::key_hasher(const hash_entry& entry, key_kind kind)
    : entry_(entry), kind_(kind), incremental_(kind == key_kind::text && entry.form != hash_form::whole)
{
    fnv_a_[0] = fnv_start.a;
    fnv_b_[0] = fnv_start.b;
}

const uint8_t* key_hasher::key() const
{
    return kind_ == key_kind::text ? reinterpret_cast<const uint8_t*>(words_) : bytes_;
}

void key_hasher::make_key(int f)
{
    switch (kind_) {
    case key_kind::text:
        for (int j = f / 2; j < 32; ++j)
            words_[j] = name_words.code[path_[2 * j]] | static_cast<uint32_t>(name_words.code[path_[2 * j + 1]]) << 16;
        break;
    case key_kind::squares:
        for (int i = f; i < SQUARES; ++i) bytes_[i] = static_cast<uint8_t>(path_[i]);
        break;
    case key_kind::moves:
        for (int i = f > 0 ? f - 1 : 0; i < SQUARES - 1; ++i) bytes_[i] = places.of[path_[i]][path_[i + 1]];
        break;
    }
}

uint32_t key_hasher::value_of(int f, const key_hasher& keys)
{
    if (!incremental_) return entry_.fn(keys.key(), static_cast<size_t>(key_bytes()));
    if (entry_.form == hash_form::velmora) {
        const uint32_t* w = keys.words_;
        for (int j = f / 8; j < 8; ++j) {
            const fnv_lanes s =
                fnv_block_words({fnv_a_[j], fnv_b_[j]}, w[4 * j], w[4 * j + 1], w[4 * j + 2], w[4 * j + 3]);
            fnv_a_[j + 1] = s.a;
            fnv_b_[j + 1] = s.b;
        }
        return fnv_join({fnv_a_[8], fnv_b_[8]});
    }
    uint32_t x = crc_after_[f];
    for (int i = f; i < SQUARES; ++i) crc_after_[i + 1] = x ^= crc_places.at[i][keys.path_[i]];
    return crc32_of_places(x);
}

void key_hasher::hash_block(const tour_block& block, uint32_t* out)
{
    const uint8_t* p = block.bytes.data();
    for (uint64_t t = 0; t < block.tours; ++t) {
        const int f = *p++;
        for (int i = f; i < SQUARES; ++i) path_[i] = *p++;
        make_key(f);
        out[t] = value_of(f, *this);
    }
}

void key_hasher::hash_blocks(std::vector<key_hasher>& hashers, const tour_block& block, const uint8_t* before,
                             uint32_t* const* out)
{
    if (hashers.empty()) return;
    key_hasher& keys = hashers.front();
    const uint8_t* p = block.bytes.data();
    for (int i = 0; i < SQUARES; ++i) keys.path_[i] = before[i];
    for (uint64_t t = 0; t < block.tours; ++t) {
        const int first = *p++;
        for (int i = first; i < SQUARES; ++i) keys.path_[i] = *p++;
        // The block's first key is made whole: the hashers saw other tours before it.
        const int f = t == 0 ? 0 : first;
        keys.make_key(f);
        for (size_t h = 0; h < hashers.size(); ++h) out[h][t] = hashers[h].value_of(f, keys);
    }
}
