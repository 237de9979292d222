#include "shown_text.h"

#include <cstddef>
#include <cstdint>

namespace {

// The length of the UTF-8 character that starts s[i], 0 when the bytes
// there are not one.
size_t utf8_length(std::string_view s, size_t i)
{
    const auto byte = [&](size_t k) { return k < s.size() ? static_cast<uint8_t>(s[k]) : uint8_t{0}; };
    const auto tail = [&](size_t k) { return (byte(k) & 0xC0) == 0x80; };
    const uint8_t b = byte(i);
    if (b < 0x80) return 1;
    // The lowest second byte of each lead that is not an overlong form or
    // a surrogate, and the highest.
    uint8_t low = 0x80, high = 0xBF;
    size_t n = 0;
    if (b >= 0xC2 && b <= 0xDF) n = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (size_t k = 2; k < n; ++k)
        if (!tail(i + k)) return 0;
    return n;
}

bool control(std::string_view s, size_t i, size_t n)
{
    const auto b = static_cast<uint8_t>(s[i]);
    if (n == 1) return b < 0x20 || b == 0x7F;
    // U+0080 to U+009F, the C1 controls: C2 80 to C2 9F.
    return n == 2 && b == 0xC2 && static_cast<uint8_t>(s[i + 1]) <= 0x9F;
}

void escape(std::string& out, char c)
{
    const char* const hex = "0123456789abcdef";
    const auto b = static_cast<uint8_t>(c);
    out += "\\x";
    out += hex[b >> 4];
    out += hex[b & 0xF];
}

// Calls each(i, n, bare) for the characters of s in order: n bytes from i,
// bare false for those that shown() escapes (each byte alone).
template <typename F>
void characters(std::string_view s, F each)
{
    for (size_t i = 0; i < s.size();) {
        const size_t n = utf8_length(s, i);
        if (n == 0) {
            each(i, 1, false);
            ++i;
            continue;
        }
        each(i, n, !control(s, i, n));
        i += n;
    }
}

}  // namespace

std::string shown(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    characters(s, [&](size_t i, size_t n, bool bare) {
        if (bare) out.append(s.substr(i, n));
        else
            for (size_t k = 0; k < n; ++k) escape(out, s[i + k]);
    });
    return out;
}

std::string shell_word(std::string_view s)
{
    if (s.empty()) return "''";
    if (shown(s) != s) {
        std::string out = "$'";
        characters(s, [&](size_t i, size_t n, bool bare) {
            for (size_t k = 0; k < n; ++k) {
                const char c = s[i + k];
                if (!bare) escape(out, c);
                else if (c == '\\' || c == '\'') out += {'\\', c};
                else out += c;
            }
        });
        return out + "'";
    }
    // What the shell splits at, expands or takes as its own.
    if (s.find_first_of(" \t\"'\\$`|&;<>()*?[]{}~#!^") == std::string_view::npos) return std::string(s);
    std::string out = "'";
    for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}
