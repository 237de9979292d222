/*
 * Hashes the stream block by block and notes each tour whose low bits equal its hash's slot, at
 * first with an empty text. A second walk over the same block's records then fills in the texts,
 * so only matching tours are spelled out. The list of hits ties the two passes together: sorted by
 * tour, it is used up in step with the records.
 */
#include "deepest.h"

#include <algorithm>

#include "squares.h"
#include "tour_record.h"

std::vector<std::vector<deep_tour>> find_deepest(const run_setup& setup, tour_stream& stream, uint64_t tours,
                                                 const std::vector<uint32_t>& slots, size_t most,
                                                 const stop_request& stop)
{
    std::vector<key_hasher> hashers;
    for (const hash_entry& e : setup.hashes) hashers.emplace_back(e, setup.key);
    std::vector<std::vector<deep_tour>> found(setup.hashes.size());
    const uint32_t mask = (uint32_t{1} << setup.bits) - 1;
    std::vector<uint32_t> values;
    struct hit {
        uint64_t tour;  // in the block
        size_t hash, index;
        bool operator<(const hit& o) const { return tour < o.tour; }
    };
    std::vector<hit> hits;
    uint8_t path[2 * SQUARES] = {};  // the tour, and room for a record's fixed-size copy
    tour_block block;
    uint64_t seen = 0;
    while (seen < tours && !stop.asked() && stream.next(block)) {
        values.resize(block.tours);
        // The last block may run past the limit: with tours 1000, seen 900 and a block of 256, n
        // is 100, while values has room for all 256.
        const uint64_t n = std::min<uint64_t>(block.tours, tours - seen);
        hits.clear();
        for (size_t h = 0; h < hashers.size(); ++h) {
            hashers[h].hash_block(block, values.data());
            for (uint64_t t = 0; t < n; ++t)
                if ((values[t] & mask) == slots[h] && found[h].size() < most) {
                    // The text's place is kept as an index, not a pointer: a later push_back may
                    // move the vector's elements.
                    hits.push_back({t, h, found[h].size()});
                    found[h].push_back({seen + t + 1, std::string()});
                }
        }
        // The texts of the tours found, from one more reading of the records.
        std::stable_sort(hits.begin(), hits.end());
        const uint8_t* p = block.bytes.data();
        const uint8_t* const end = p + block.bytes.size();
        auto next = hits.begin();
        // Records without a hit are read too, since get returns where the next one starts.
        for (uint64_t t = 0; t < block.tours; ++t) {
            int f = 0;
            p = tour_record::get(p, end, path, f);
            for (; next != hits.end() && next->tour == t; ++next) {
                std::string& text = found[next->hash][next->index].text;
                for (int i = 0; i < SQUARES; ++i) {
                    text.push_back(file_letter(path[i]));
                    text.push_back(rank_digit(path[i]));
                }
            }
        }
        seen += block.tours;
    }
    return found;
}
