#include "numtext.h"

#include <algorithm>

void u64_to_text(uint64_t value, char* out, unsigned base)
{
    char* p = out;
    do {
        unsigned d = static_cast<unsigned>(value % base);
        *p++ = static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10));
        value /= base;
    } while (value != 0);
    *p = '\0';
    std::reverse(out, p);
}

char* group_padded(uint64_t value, char* buf, unsigned base)
{
    char digits[65];
    u64_to_text(value, digits, base);
    const char* d = digits;
    while (*d) ++d;  // d walks back from one past the least significant digit

    buf[FIELD_WIDTH] = '\0';
    int taken = 0;
    for (int pos = FIELD_WIDTH - 1; pos >= 0; --pos) {
        buf[pos] = d > digits ? *--d : '0';
        if (++taken % 3 == 0 && pos > 0) buf[--pos] = ',';
    }
    return buf;
}

char* group_trimmed(uint64_t value, char* buf, unsigned base)
{
    char digits[65];
    u64_to_text(value, digits, base);
    const char* d = digits;
    while (*d) ++d;

    buf[FIELD_WIDTH] = '\0';
    int pos = FIELD_WIDTH;
    int taken = 0;
    // Bases below 10 can have more digits than the field holds: the field
    // keeps the least significant ones.
    while (d > digits && pos > 0) {
        buf[--pos] = *--d;
        if (++taken % 3 == 0 && d > digits && pos > 0) buf[--pos] = ',';
    }
    return buf + pos;
}
