// Reading streams, and the plain recursion's tours to hold them to.
#include <gtest/gtest.h>

#include <algorithm>

#include "plain_play.h"
#include "stream_tours.h"

std::vector<tour_path> read_stream(tour_stream& s, record_f rule)
{
    std::vector<tour_path> tours;
    tour_block block;
    // Kept across blocks: a record holds only squares f..63, so the squares before f come from the
    // tour before, even when that one ended the previous block.
    tour_path path{};
    while (s.next(block)) {
        EXPECT_GT(block.tours, 0u);
        uint64_t records = 0;
        for (size_t at = 0; at < block.bytes.size(); ++records) {
            const int f = block.bytes[at];
            // The test of f comes first, as 64 - f would go negative and turn huge in the cast. A
            // record with f = 60 takes 5 bytes: f itself and four squares.
            if (f > 63 || at + 1 + static_cast<size_t>(64 - f) > block.bytes.size()) {
                ADD_FAILURE() << "a record runs past its block";
                return tours;
            }
            const tour_path before = path;
            std::copy(block.bytes.begin() + static_cast<long>(at) + 1,
                      block.bytes.begin() + static_cast<long>(at) + 1 + (64 - f), path.begin() + f);
            if (tours.empty()) {
                EXPECT_EQ(f, 0) << "the first record must be whole";
            } else {
                // A tour equal to the one before gives 64 here, which no f can match, so
                // first_change also rejects an immediate repeat.
                const auto changed =
                    static_cast<int>(std::mismatch(before.begin(), before.end(), path.begin()).first - before.begin());
                if (rule == record_f::first_change) EXPECT_EQ(f, changed) << "tour " << tours.size();
                else EXPECT_LE(f, changed) << "tour " << tours.size();
            }
            tours.push_back(path);
            at += 1 + static_cast<size_t>(64 - f);
        }
        EXPECT_EQ(records, block.tours) << "the block holds exactly its records";
        EXPECT_TRUE(std::equal(path.begin(), path.end(), block.last)) << "the block's last tour";
    }
    // The block is reused, so this holds the call that returned false to leaving no bytes or tours
    // of the last block behind.
    EXPECT_TRUE(block.bytes.empty());
    EXPECT_EQ(block.tours, 0u);
    EXPECT_FALSE(s.next(block)) << "a finished stream stays finished";
    return tours;
}

std::vector<tour_path> plain_tours(const int* prefix, int length, uint64_t count)
{
    std::vector<tour_path> out;
    plain_search plain;
    plain.run(prefix, length, [&](const int* path) {
        tour_path t;
        for (int i = 0; i < 64; ++i) t[i] = static_cast<uint8_t>(path[i]);
        out.push_back(t);
        // Compared after the push, so a count of 1 stops at the first tour, while 0 is never met
        // and gives every tour.
        return out.size() != count;
    });
    return out;
}
