// Each figure of a hash beside what an ideal random hash gives, and the
// verdict over every look at it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The spectrum of a hash: the repeats of the top w bits and of the bottom w
// bits of its values, and of the XORs of consecutive values, at every width
// w from SPECTRUM_LEAST up; those to 32 at every look, those above once the
// run is over.
constexpr int SPECTRUM_LEAST = 16;
constexpr int SPECTRUM_WIDTHS = 32 - SPECTRUM_LEAST + 1;  // to 32
enum spectrum_family : int { VALUES_TOP, VALUES_BOTTOM, XORS_TOP, XORS_BOTTOM, FAMILIES };
// "top", "bottom", "xors_top", "xors_bottom"
const char* family_name(int family);
// The widths above 32 of a W-bit hash: to 64, and then W itself.
std::vector<int> wide_widths(int width);

// The figures of one hash at one report (one look).
struct look {
    uint64_t tours = 0;  // keys hashed so far
    int bits = 27;       // slot-table bits B
    // The slot picked by the low B bits, and by the high B bits.
    uint64_t max_low = 0, at_max_low = 0, free_low = 0;
    uint64_t max_high = 0, at_max_high = 0, free_high = 0;
    uint64_t collisions = 0;               // keys whose full 32-bit value was already seen
    uint64_t neighbour_collisions = 0;     // XORs of consecutive values already seen among the tours - 1
    std::vector<uint64_t> histogram_low;   // slots holding 0, 1, 2, ... (low bits); the last may be "this or more"
    std::vector<uint64_t> histogram_high;  // the same for the high bits
    int width = 32;                        // bits W of the hash's value
    // Where W >= 64: the repeats of the high 32 bits of the value and of the
    // XORs of consecutive values (the two counts above are of the low 32
    // bits), and the repeats of the whole W-bit value and XOR.
    uint64_t collisions_high32 = 0, neighbours_high32 = 0;
    uint64_t collisions_full = 0, neighbours_full = 0;
    // Whether those two are known: they come from a second reading of the
    // tours, once every report is out, with the spectrum above 32 bits.
    bool full_known = false;
    // Per family, the repeats of w bits for w = SPECTRUM_LEAST + i; above 32,
    // for w = wide_widths(width)[i], where full_known.
    std::array<std::vector<uint64_t>, FAMILIES> spectrum, wide_spectrum;
    // Of one 32-bit window's counts: the distinct top-w prefixes of its
    // values and of its XORs (its bottom ones, where they are counted
    // reversed), from which the spectrum is made.
    std::vector<uint64_t> prefixes[2];
    // The 8-bit windows, bits o to o + 7 for every o from 0 to W - 8, of
    // every 16th tour's value (tours 16, 32, ...) and of its XOR with the
    // value of the tour before: the tours sampled, and for the values and
    // for the XORs the offset o whose 256-bin histogram has the largest
    // chi-square statistic, and that statistic (-1 and 0 before any sample).
    uint64_t window_samples = 0;
    int window8_offset = -1, window8_xors_offset = -1;
    double window8_x2 = 0, window8_xors_x2 = 0;
};

// The version of the figures, their laws and the verdict's correction:
// raised with any change to what a run of a given command says about a
// hash, so that outputs of one version agree whatever build made them.
constexpr int FIGURES_VERSION = 3;

// Every how many tours the 8-bit windows take one, and the samples that
// expect 5 in each of their 256 bins, below which their law does not hold.
constexpr uint64_t WINDOW_EVERY = 16;
constexpr uint64_t WINDOW_LEAST_SAMPLES = 5 * 256;

// The figures, in the order judge gives them.
enum class figure_id : int {
    max_low,
    free_low,
    max_high,
    free_high,
    collisions,
    neighbours,
    collisions_high32,
    neighbours_high32,
    collisions_full,
    neighbours_full,
    spectrum_top_wide,  // the four families above 32 bits, in family order
    spectrum_bottom_wide,
    spectrum_xors_top_wide,
    spectrum_xors_bottom_wide,
    spectrum_top,  // the four families to 32 bits, in family order
    spectrum_bottom,
    spectrum_xors_top,
    spectrum_xors_bottom,
    chi2_low,
    chi2_high,
    window8,
    window8_xors,
    count
};

// The law a figure is judged by under an ideal hash.
enum class figure_law {
    deepest_slot,  // the deepest slot and the slots at it, exact
    occupancy,     // the cells hit by the keys (free slots, repeats), exact
    g_test,        // the G statistic of the slot counts, chi-square
    worst_window,  // X^2 of the worst 8-bit window, chi-square, times the windows
    worst_width,   // a spectrum family's worst width by occupancy, times the widths
};

// Which tails a figure's p-value takes: the upper one alone, or both (twice
// the smaller), save at looks where even the most even value possible is
// not rare, where judged::one_sided says the upper one alone is taken.
enum class figure_sides { one, two };

// Which looks have a figure.
enum class figure_scope {
    every,           // every hash's, at every report
    wide,            // those of hashes of 64 bits or more, at every report
    second_reading,  // those of hashes wider than 32 bits, after every report
};

// What belongs with each figure: the one list that judge, effect_text and
// the output read.
struct figure_info {
    figure_id id;
    const char* name;  // as judged::figure and the outputs give it
    figure_law law;
    figure_sides sides;
    figure_scope scope;
    // What it counts, in effect_text's words; "{w}" stands for the width of
    // a spectrum's figure.
    const char* counts;
    bool of_xors;  // of the XORs of consecutive values: none before two tours
};

// Every figure, in figure_id order.
std::span<const figure_info> figure_table();
const figure_info& figure_of(figure_id id);
// The figure of that name, or null.
const figure_info* find_figure(std::string_view name);
// The figure of a spectrum family, to 32 bits or above.
figure_id spectrum_figure(int family, bool wide);
// Their names in the outputs: "deepest_slot", ...; "one", "two"; "every",
// "wide", "second_reading".
const char* law_name(figure_law law);
const char* sides_name(figure_sides sides);
const char* scope_name(figure_scope scope);

// One figure of one look beside an ideal random hash.
struct judged {
    std::string figure;  // its figure_info's name
    double measured = 0;
    double expected = 0;
    double p = 1;            // chance that an ideal hash is at least this far off; 0 where it underflows
    bool applicable = true;  // false where the figure's law does not hold yet
    // -log2 p, exact however small p is: finite, at least 0; the largest
    // double for a value no throw of the keys can give.
    double surprise = 0;
    // p is the upper tail alone (too many collisions, free slots, too deep a
    // slot, too large a G), not twice the smaller tail: where even the most
    // even value possible would not stand out at 5%, and for the histograms.
    bool one_sided = false;
    int width = 0;  // of a spectrum's figure: its worst width
};
std::vector<judged> judge(const look& l);
// The figures of a wide hash's second reading: the repeats of its W-bit
// values and XORs, and its spectrum above 32 bits ("collisions_full",
// "neighbours_full", "spectrum_top_wide", ...), which judge adds where
// full_known.
std::vector<judged> judge_full(const look& l);
// A spectrum family at every width: one figure a width ("spectrum_top" and
// so on, each with its width), of keys keys into 2^w cells. Where wide,
// the widths are wide_widths(width), otherwise SPECTRUM_LEAST to 32.
std::vector<judged> judge_widths(const look& l, int family, bool wide);

// The verdict over every look at one hash.
struct verdict {
    bool distinguishable = false;
    // The deciding figure: the one of the smallest corrected p-value; where
    // that does not flag the hash, the most extreme one, of the smallest
    // p-value of its own.
    std::string figure;
    double p = 1;           // its p-value corrected for every look and every figure (0 where it underflows)
    double surprise = 0;    // -log2 of that corrected p-value, exact
    uint64_t at_tours = 0;  // the look where it was found
    // Its p-value as it stood at that look, before the correction, -log2 of
    // it, and its measured and expected values there.
    double raw_p = 1, raw_surprise = 0;
    double measured = 0, expected = 0;
    int width = 0;  // of a spectrum's figure
    // The tours of the first look at which the hash is flagged with the same
    // correction; 0 when it never is.
    uint64_t first_flag_tours = 0;
};
verdict decide(const std::vector<std::vector<judged>>& looks, const std::vector<uint64_t>& tours, double level);

// What a figure's measured value is beside its expected one, in words: the
// relative difference and what the figure counts, such as "+0.03% XOR
// repeats", "-12.5% free slots (low bits)" or, for a spectrum's figure at
// its width, "+1.5e+03% repeats of the top 40 bits".
std::string effect_text(const std::string& figure, double measured, double expected, int width = 0);

// The law of the free slots when n keys are thrown into m slots by an ideal
// hash: the mean number of free slots, the mean excess (keys landing on a slot
// already taken; for m = 2^32, the expected collisions), and the exact
// variance of both.
struct occupancy {
    double free = 0;
    double excess = 0;
    double variance = 0;
};
occupancy occupancy_law(double n, double m);
