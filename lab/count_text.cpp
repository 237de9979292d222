/*
 * Turns the text of a count into a number and a number back into grouped text. An e or E anywhere
 * sends read_count down its exponent path; otherwise it reads plain or comma-grouped digits. Both
 * paths build the value digit by digit through push_digit, and malformed text, zero or a value
 * past the limit gives nothing.
 */
#include "count_text.h"

#include <cctype>

#include "numtext.h"

namespace {

constexpr uint64_t COUNT_MAX = UINT64_MAX >> 1;

// The cast matters: std::isdigit is undefined for a negative char.
bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// value * 10 + d, or false past COUNT_MAX.
bool push_digit(uint64_t& value, int d)
{
    // Divides instead of multiplying, so the test itself cannot overflow: after 922337203685477580
    // a 7 still fits, an 8 does not.
    if (value > (COUNT_MAX - static_cast<uint64_t>(d)) / 10) return false;
    value = value * 10 + static_cast<uint64_t>(d);
    return true;
}

}  // namespace

std::optional<uint64_t> read_count(const std::string& text)
{
    if (text.empty() || !digit(text[0])) return std::nullopt;
    const size_t e = text.find_first_of("eE");
    uint64_t value = 0;
    if (e == std::string::npos) {
        // Digits, with commas only between groups of three.
        const size_t comma = text.find(',');
        if (comma != std::string::npos) {
            if (comma == 0 || comma > 3) return std::nullopt;
            // The last group must be full too: 1,000 passes, 1,00 runs past the end and 1,0000 has
            // a digit where a comma belongs.
            for (size_t i = comma; i < text.size(); i += 4)
                if (text[i] != ',' || i + 4 > text.size()) return std::nullopt;
        }
        for (size_t i = 0; i < text.size(); ++i) {
            if (comma != std::string::npos && i >= comma && (i - comma) % 4 == 0) continue;
            if (!digit(text[i]) || !push_digit(value, text[i] - '0')) return std::nullopt;
        }
    } else {
        // Mantissa digits, perhaps a fraction, then the exponent's digits.
        std::string mantissa = text.substr(0, e), exponent = text.substr(e + 1);
        if (exponent.empty() || exponent.size() > 2) return std::nullopt;
        int ex = 0;
        for (char c : exponent) {
            if (!digit(c)) return std::nullopt;
            ex = ex * 10 + (c - '0');
        }
        const size_t dot = mantissa.find('.');
        std::string whole = mantissa.substr(0, dot),
                    fraction = dot == std::string::npos ? "" : mantissa.substr(dot + 1);
        if (whole.empty() || (dot != std::string::npos && fraction.empty())) return std::nullopt;
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        if (static_cast<int>(fraction.size()) > ex) return std::nullopt;  // not whole
        for (char c : whole + fraction)
            if (!digit(c) || !push_digit(value, c - '0')) return std::nullopt;
        // The exponent places the fraction left over become zeros: 2.5e6 gives 25, then five
        // zeros.
        for (int i = static_cast<int>(fraction.size()); i < ex; ++i)
            if (!push_digit(value, 0)) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return value;
}

std::string grouped(uint64_t v)
{
    char buf[FIELD_BUFFER];
    return group_trimmed(v, buf, 10);
}
