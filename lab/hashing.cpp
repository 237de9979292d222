#include "hashing.h"

#include <cstring>

#include "hash.h"
#include "move_list.h"
#include "tour_record.h"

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

void key_hasher::make_key(int f)
{
    switch (kind_) {
    case key_kind::text:
        for (int j = f / 2; j < 32; ++j) words_[j] = text_word(path_[2 * j], path_[2 * j + 1]);
        break;
    case key_kind::squares:  // the squares themselves
        break;
    case key_kind::moves:
        for (int i = f > 0 ? f - 1 : 0; i < SQUARES - 1; ++i) bytes_[i] = places.of[path_[i]][path_[i + 1]];
        break;
    }
}

hash_value key_hasher::value_of(int f, const key_hasher& keys)
{
    if (!incremental_) return ::value_of(entry_, keys.key(), static_cast<size_t>(key_bytes()));
    if (entry_.form == hash_form::velmora) return {velmora_.next(keys.path_, f), 0};
    return {crc_.next(keys.path_, f), 0};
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
        out[t] = low_window(value_of(f, *this));
    }
}

void key_hasher::hash_blocks(std::vector<key_hasher>& hashers, const tour_block& block, const uint8_t* before,
                             uint32_t* const* out)
{
    if (hashers.empty()) return;
    key_hasher& keys = hashers.front();
    bool keyed = false;
    for (const key_hasher& h : hashers) keyed |= h.needs_key();
    const uint8_t* p = block.bytes.data();
    const uint8_t* const end = p + block.bytes.size();
    std::memcpy(keys.path_, before, SQUARES);
    for (uint64_t t = 0; t < block.tours; ++t) {
        int first = 0;
        p = keys.read_record(p, end, first);
        // The block's first key is made whole: the hashers saw other tours before it.
        const int f = t == 0 ? 0 : first;
        if (keyed) keys.make_key(f);
        uint32_t* const* lane = out;
        for (key_hasher& h : hashers) {
            const hash_value v = h.value_of(f, keys);
            (*lane++)[t] = low_window(v);
            if (h.entry_.width != 32) (*lane++)[t] = high_window(v, h.entry_.width);
        }
    }
}
