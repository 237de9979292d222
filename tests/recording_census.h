// A sink for tests of the searches: it records the tours a search hands over
// instead of hashing them, and says stop at a chosen tour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct recorded_tour {
    std::string text;  // 64 square names
    uint64_t calls;    // what calls_now gave when the tour was handed over, else 0
};

class tour_recorder {
public:
    // Says stop from tour number stop_at on (never when 0), keeps the first keep
    // tours whole and counts them all; calls_now, when given, is read at each
    // tour kept.
    explicit tour_recorder(uint64_t stop_at = 0, size_t keep = 100000, std::function<uint64_t()> calls_now = {})
        : stop_at_(stop_at), keep_(keep), calls_now_(std::move(calls_now))
    {
    }

    bool operator()(const int* tour);

    std::vector<recorded_tour> kept;
    uint64_t count = 0;
    std::vector<int> last;  // the squares of the latest tour

private:
    uint64_t stop_at_;
    size_t keep_;
    std::function<uint64_t()> calls_now_;
};

// The text of a path of squares, two characters a square.
std::string path_text(const int* path, int n);
