#include "squares.h"

int parse_square(const char* arg)
{
    // The rank is checked first; an empty argument stops there without
    // reading past its end.
    if (arg[0] == '\0' || arg[1] < '1' || arg[1] > '8') return 0;
    char file = arg[0];
    if (file >= 'a' && file <= 'z') file = static_cast<char>(file - 'a' + 'A');
    if (file < 'A' || file > 'H') return 0;
    return square_of(file - 'A', arg[1] - '0');
}
