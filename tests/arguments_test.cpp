// The square and limit readers and the plain model in argument_model.h: both
// against the table of rules, then the readers against the model on a
// fixed-seed stream of awkward arguments. Each argument lives in a
// heap block of exactly its length and NUL, so that a sanitized build catches
// any read past its end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "argument_cases.h"
#include "argument_model.h"
#include "driver.h"

namespace {

// One argument as the system hands it over: its bytes and a NUL, nothing after.
struct exact_arg {
    explicit exact_arg(const std::string& text) : bytes(new char[text.size() + 1])
    {
        std::memcpy(bytes.get(), text.data(), text.size());
        bytes[text.size()] = '\0';
    }
    std::unique_ptr<char[]> bytes;
};

// The argument, escaped and cut short enough for a failure message.
std::string shown(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size() && i < 60; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    if (s.size() > 60) out += "... (" + std::to_string(s.size()) + " bytes)";
    return '"' + out + '"';
}

TEST(Arguments, ReadersAndModelFollowTheTableOfRules)
{
    for (const auto& c : square_cases) {
        const exact_arg arg(c.arg);
        EXPECT_EQ(parse_square(arg.bytes.get()), c.square) << shown(c.arg);
        EXPECT_EQ(model_square(c.arg), c.square) << shown(c.arg);
    }
    for (const auto& c : limit_cases) {
        const exact_arg arg(c.arg);
        EXPECT_EQ(parse_limit(arg.bytes.get()), c.limit) << shown(c.arg);
        EXPECT_EQ(model_limit(c.arg), c.limit) << shown(c.arg);
    }
}

// Awkward arguments of several kinds from one fixed seed.
class argument_stream {
public:
    std::string next()
    {
        switch (pick(8)) {
        case 0:
            return "";
        case 1:
            return std::string(1, static_cast<char>(1 + pick(255)));
        case 2:
            return from(awkward_square, 2 + pick(3));
        case 3:
            return limit_like();
        case 4:
            return near_bound();
        case 5:
            return any_bytes(1 + pick(64));
        case 6:
            return from(awkward_square, 2) + any_bytes(pick(8));
        default:
            return pick(500) == 0 ? very_long() : limit_like();
        }
    }

private:
    static constexpr const char* awkward_square = "abcdefghiABCDEFGHI@`[{zZ0123456789: \t-+\x80\xc3\xe1\xff";
    static constexpr const char* spaces = " \t\n\v\f\r\xa0\x85";
    static constexpr const char* signs = "+-+- ";
    static constexpr const char* tails = "x.e 0-+\x80\xff";

    std::mt19937_64 rng{20240611};

    size_t pick(size_t n) { return static_cast<size_t>(rng() % n); }
    char one_of(const char* set) { return set[pick(std::strlen(set))]; }
    std::string from(const char* set, size_t n)
    {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += one_of(set);
        return s;
    }
    std::string digits(size_t n)
    {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + pick(10));
        return s;
    }
    std::string any_bytes(size_t n)
    {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += static_cast<char>(1 + pick(255));
        return s;
    }
    std::string limit_like()
    {
        return from(spaces, pick(4)) + from(signs, pick(3)) + std::string(pick(3) == 0 ? pick(25) : 0, '0') +
               digits(pick(30)) + from(tails, pick(3));
    }
    // Values a few steps either side of each 64-bit bound, and 2^64 around.
    std::string near_bound()
    {
        static const char* const bounds[] = {"922337203685477580", "1844674407370955161"};
        const std::string head = bounds[pick(2)];
        return std::string(pick(2) ? "-" : "") + std::string(pick(3), '0') + head + digits(1 + pick(2));
    }
    std::string very_long()
    {
        constexpr size_t length = 200000;
        switch (pick(5)) {
        case 0:
            return digits(length);
        case 1:
            return "a8" + any_bytes(length - 2);
        case 2:
            return std::string(length - 1, ' ') + "5";
        case 3:
            return "-" + std::string(length - 20, '0') + digits(19);
        default:
            return std::string(length, '\x80');
        }
    }
};

TEST(Arguments, ReadersAgreeWithTheModelOnAFixedStreamOfAwkwardArguments)
{
    argument_stream stream;
    int failures = 0;
    for (int i = 0; i < 60000 && failures < 20; ++i) {
        const std::string text = stream.next();
        const exact_arg arg(text);
        const int square = parse_square(arg.bytes.get());
        const int64_t limit = parse_limit(arg.bytes.get());
        if (square != model_square(text) || limit != model_limit(text)) {
            ++failures;
            ADD_FAILURE() << shown(text) << ": square " << square << " (model " << model_square(text) << "), limit "
                          << limit << " (model " << model_limit(text) << ")";
        }
    }
}

TEST(Arguments, EveryTwoByteNameIsReadAsTheModelReadsIt)
{
    // All 255 x 256 first-two-byte pairs, alone and with something after.
    for (int a = 1; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            std::string text{static_cast<char>(a)};
            if (b != 0) text += static_cast<char>(b);
            for (const std::string& arg : {text, text + "7", text + std::string(300, '\xff')}) {
                const exact_arg exact(arg);
                ASSERT_EQ(parse_square(exact.bytes.get()), model_square(arg)) << shown(arg);
            }
        }
}

}  // namespace
