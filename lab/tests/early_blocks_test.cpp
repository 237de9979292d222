#include "early_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

// Blocks numbered from 0 (in their first byte), ready when the test says so.
class scripted_stream final : public tour_stream {
public:
    explicit scripted_stream(int blocks) : blocks_(blocks) {}

    bool next(tour_block& block) override
    {
        block.bytes.clear();
        block.tours = 0;
        if (made == blocks_) return false;
        block.bytes.assign(BYTES, static_cast<uint8_t>(made));
        block.tours = 1;
        ++made;
        return true;
    }
    bool ready() override { return is_ready; }
    size_t block_bytes() const override { return BYTES; }

    static constexpr size_t BYTES = 1000;
    int made = 0;
    bool is_ready = false;

private:
    int blocks_;
};

// Hands out every block left, checking that they come in the stream's order.
int drain(early_blocks& early, scripted_stream& s, int from)
{
    tour_block b;
    int handed = from;
    while (early.next(s, b)) {
        EXPECT_EQ(b.bytes.size(), scripted_stream::BYTES);
        EXPECT_EQ(b.bytes[0], static_cast<uint8_t>(handed));
        ++handed;
    }
    return handed;
}

}  // namespace

// Only whole blocks are kept, once the stream has them ready. While the kept
// blocks go out, what the stream has ready is kept too, but no more than was
// kept while the pages were taken; the order is the stream's.
TEST(EarlyBlocks, TopsUpToWhatWasKeptAndKeepsTheOrder)
{
    scripted_stream s(40);
    early_blocks early;
    int asked = 0;
    // Nothing is read while no block is ready, then four while they are.
    early.keep(s, [&] {
        ++asked;
        s.is_ready = asked > 2;
        return asked <= 6;
    });
    ASSERT_EQ(s.made, 4);
    tour_block b;
    for (int handed = 0; handed < 10; ++handed) {
        ASSERT_TRUE(early.next(s, b));
        EXPECT_EQ(b.bytes[0], handed);
        // Topped up to the four kept, then one handed out.
        EXPECT_EQ(s.made - (handed + 1), 3) << "kept beyond the mark, or not topped up";
    }
    EXPECT_EQ(drain(early, s, 10), 40);
}

// Nothing ready: the kept blocks drain, the stream is then read directly,
// and once the kept ones are gone nothing more is kept, ready or not.
TEST(EarlyBlocks, DrainsWhenNothingIsReadyThenKeepsNoMore)
{
    scripted_stream s(20);
    early_blocks early;
    int asked = 0;
    s.is_ready = true;
    early.keep(s, [&] { return ++asked <= 3; });
    s.is_ready = false;
    tour_block b;
    for (int handed = 0; handed < 3; ++handed) {
        ASSERT_TRUE(early.next(s, b));
        EXPECT_EQ(b.bytes[0], handed);
        EXPECT_EQ(s.made, 3);
    }
    s.is_ready = true;
    for (int handed = 3; handed < 8; ++handed) {
        ASSERT_TRUE(early.next(s, b));
        EXPECT_EQ(b.bytes[0], handed);
        EXPECT_EQ(s.made, handed + 1) << "kept ahead after the kept blocks were gone";
    }
    EXPECT_EQ(drain(early, s, 8), 20);
}

// The stream ending while blocks are kept, or while they are being kept:
// every block still comes out once, then the end.
TEST(EarlyBlocks, TheStreamsEndComesAfterItsLastBlock)
{
    for (const int blocks : {0, 2, 5}) {
        SCOPED_TRACE(blocks);
        scripted_stream s(blocks);
        early_blocks early;
        int asked = 0;
        s.is_ready = true;
        early.keep(s, [&] { return ++asked <= 3; });
        EXPECT_EQ(drain(early, s, 0), blocks);
        tour_block b;
        EXPECT_FALSE(early.next(s, b));
        EXPECT_EQ(b.tours, 0u);
    }
}

// Buffers given beforehand, from another thread, are the ones the kept
// blocks are written into: their pages are then taken already.
TEST(EarlyBlocks, KeepsBlocksInTheBuffersGiven)
{
    scripted_stream s(10);
    early_blocks early;
    std::vector<const uint8_t*> given;
    std::thread giver([&] {
        for (int i = 0; i < 3; ++i) {
            std::vector<uint8_t> buffer(scripted_stream::BYTES);
            buffer.clear();
            given.push_back(buffer.data());
            early.give(std::move(buffer));
        }
    });
    giver.join();
    int asked = 0;
    s.is_ready = true;
    early.keep(s, [&] { return ++asked <= 3; });
    s.is_ready = false;
    std::vector<const uint8_t*> used;
    tour_block b;
    for (int handed = 0; handed < 3; ++handed) {
        ASSERT_TRUE(early.next(s, b));
        EXPECT_EQ(b.bytes[0], handed);
        used.push_back(b.bytes.data());
    }
    std::sort(given.begin(), given.end());
    std::sort(used.begin(), used.end());
    EXPECT_EQ(used, given);
    EXPECT_EQ(drain(early, s, 3), 10);
}
