// The first tours the search finds, as their texts: the fixtures of the
// search, census, hash and benchmark tests.
#pragma once

#include <string_view>
#include <vector>

#include "squares.h"

// From A8, on the 5,909th call of the plain recursion.
inline constexpr char first_tour_a8[] =
    "A8C7E8G7H5G3H1F2H3G1E2C1A2B4A6B8D7F8H7G5F7H8G6H4G2E1C2A1B3A5B7D8C6A7C8E7G8H6G4H2F1D2B1A3B5D6F5D4F3E5C4B2D3F4"
    "E6C5A4B6D5F6E4C3D1E3";
// From H1, on the 497th.
inline constexpr char first_tour_h1[] =
    "H1G3F1H2G4H6G8E7C8A7B5A3B1D2B3A1C2E1G2H4G6H8F7D8B7A5C6B8A6C7A8B6A4B2D1F2H3G1E2C1A2B4D5F6H7F8D7C5E6G5F3D4F5"
    "E3C4E5D3F4H5G7E8D6E4C3";

// The squares of a text of square names (upper-case letters), in order.
inline std::vector<int> squares_of(std::string_view text)
{
    std::vector<int> path;
    for (size_t i = 0; i + 1 < text.size(); i += 2) path.push_back(square_of(text[i] - 'A', text[i + 1] - '0'));
    return path;
}
