#include "output.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>

#include "numtext.h"
#include "process.h"

namespace {

using json = nlohmann::ordered_json;

std::string grouped(uint64_t v)
{
    char buf[FIELD_BUFFER];
    return group_trimmed(v, buf, 10);
}

// Whole values (counts, most expectations of counts) print whole; the rest
// with ten significant digits, or as many as asked.
std::string number(double v, int digits = 10)
{
    if (std::isinf(v)) return "inf";
    char buf[64];
    if (v == std::floor(v) && std::fabs(v) < 1e15) std::snprintf(buf, sizeof buf, "%.0f", v);
    else std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    return buf;
}

// A p-value, as a power of ten where it is below the smallest double: the
// exponent from -log2 p, which is exact however small p is.
std::string p_text(double p, double surprise)
{
    if (p >= std::numeric_limits<double>::min()) return number(p);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", surprise * std::log10(2.0));
    const std::string digits = buf;
    const size_t dot = digits.find('.');
    char whole[FIELD_BUFFER];
    return "10^-" + std::string(group_trimmed(std::stoull(digits.substr(0, dot)), whole, 10)) + digits.substr(dot);
}

json json_number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// A p-value in words, to three digits, or as p_text where it underflows.
std::string short_p(double p, double surprise)
{
    if (p < std::numeric_limits<double>::min()) return p_text(p, surprise);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g", p);
    return buf;
}

// Leaptrail's report line, its label at least 13 characters wide.
void report_line(FILE* out, const std::string& name, const look& l)
{
    char counter[FIELD_BUFFER], at_max[FIELD_BUFFER], max[FIELD_BUFFER], free[FIELD_BUFFER];
    std::string label = name;
    if (label.size() < 13) label.resize(13, ' ');
    std::fprintf(out, "%s: KT_DumpCounter = %s; %s x MAXcollisionsAtSomeSlots = %s; HASHfreeSLOTS = %s\n",
                 label.c_str(), group_padded(l.tours, counter, 10) + LAST_10_DIGITS,
                 group_padded(l.at_max_low, at_max, 10) + LAST_9_DIGITS,
                 group_padded(l.max_low, max, 10) + LAST_6_DIGITS, group_padded(l.free_low, free, 10) + LAST_10_DIGITS);
}

// The JSON text of v. Every string in it is shown() already; were a byte
// that is not UTF-8 left, the library would throw in the middle of the
// document, so it is replaced (U+FFFD) instead.
std::string json_text(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// The widths of the table's columns but the first: figure, measured,
// expected, p, -log2 p. Wide enough for every number that number() writes
// in its range (p down to the smallest normal double, -log2 p up to 1022).
constexpr size_t TABLE_WIDTHS[5] = {11, 16, 16, 16, 11};

// The characters of shown text, which is UTF-8: its bytes but those that
// continue a character.
size_t characters(const std::string& s)
{
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// s and the blanks that make it width characters wide.
std::string padded(const std::string& s, size_t width)
{
    const size_t n = characters(s);
    return s + std::string(width > n ? width - n : 0, ' ');
}

// A table line: cells padded to their widths, left-aligned where left is
// true, two spaces before the first and one between, no trailing blanks.
std::string table_line(const std::vector<std::string>& cells, const std::vector<size_t>& widths,
                       const std::vector<bool>& left)
{
    std::string line = " ";
    for (size_t i = 0; i < cells.size(); ++i) {
        const size_t n = characters(cells[i]);
        line += " ";
        line += left[i] ? padded(cells[i], widths[i]) : std::string(widths[i] > n ? widths[i] - n : 0, ' ') + cells[i];
    }
    line.erase(line.find_last_not_of(' ') + 1);
    return line + "\n";
}

// Where the worst 8-bit windows lie, once any tour is sampled.
std::string worst_windows(const look& l)
{
    if (l.window8_offset < 0 || l.window8_xors_offset < 0) return "";
    return "; worst 8-bit window at bit " + std::to_string(l.window8_offset) + ", of the XORs at bit " +
           std::to_string(l.window8_xors_offset);
}

// A figure's name, and for a spectrum's @ its worst width: one word, as
// every cell of a table is.
std::string shown_figure(const judged& j)
{
    return j.width > 0 && j.applicable ? j.figure + "@" + std::to_string(j.width) : j.figure;
}

// A look's spectrum at every width, per family: its repeats, the expected
// ones and -log2 p (null where not applicable).
json spectrum_json(const look& l, bool wide)
{
    json s = json::object();
    for (int f = 0; f < FAMILIES; ++f) {
        json widths = json::array(), repeats = json::array(), expected = json::array(), log2p = json::array();
        for (const judged& j : judge_widths(l, f, wide)) {
            widths.push_back(j.width);
            repeats.push_back(json_number(j.measured));
            expected.push_back(json_number(j.expected));
            log2p.push_back(j.applicable ? json_number(j.surprise) : json(nullptr));
        }
        s[family_name(f)] = {{"widths", widths}, {"repeats", repeats}, {"expected", expected}, {"log2p", log2p}};
    }
    return s;
}

// An offset of the worst window, or nothing before any sample.
std::string offset_text(int offset) { return offset < 0 ? "" : std::to_string(offset); }
json offset_json(int offset) { return offset < 0 ? json(nullptr) : json(offset); }

std::string csv_field(const std::string& s)
{
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

}  // namespace

std::string format_name(out_format f)
{
    switch (f) {
    case out_format::table:
        return "table";
    case out_format::csv:
        return "csv";
    case out_format::json:
        return "json";
    case out_format::report:
        return "report";
    }
    return "";
}

void check_output(FILE* out) { flush_or_end(out, "leaptrail-lab"); }

run_output::run_output(out_format format, FILE* out, provenance p) : format_(format), out_(out), p_(std::move(p))
{
    for (const auto& [name, origin] : p_.hashes) name_width_ = std::max(name_width_, characters(name));
}

void run_output::table_block(const report_looks& looks, const std::vector<std::vector<judged>>& figures)
{
    // The figure rows first, for the widths of their columns.
    std::vector<std::vector<std::vector<std::string>>> rows(looks.size());
    std::vector<size_t> widths = {name_width_};
    widths.insert(widths.end(), std::begin(TABLE_WIDTHS), std::end(TABLE_WIDTHS));
    for (size_t h = 0; h < looks.size(); ++h)
        for (const judged& j : figures[h]) {
            std::vector<std::string> row = {"", shown_figure(j), number(j.measured), number(j.expected)};
            if (j.applicable) row.insert(row.end(), {p_text(j.p, j.surprise), number(j.surprise)});
            else row.insert(row.end(), {"n/a", ""});
            for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], characters(row[i]));
            rows[h].push_back(std::move(row));
        }
    const std::vector<bool> left = {true, true, false, false, false, false};
    std::string block = "\ntours " + grouped(looks.front().tours) + "\n";
    block += table_line({"hash", "figure", "measured", "expected", "p", "-log2 p"}, widths, left);
    for (size_t h = 0; h < looks.size(); ++h) {
        const look& l = looks[h];
        block += table_line({p_.hashes[h].first, "max " + grouped(l.max_low) + " at " + grouped(l.at_max_low) +
                                                     " slots, " + grouped(l.free_low) + " free (low bits); max " +
                                                     grouped(l.max_high) + " at " + grouped(l.at_max_high) + ", " +
                                                     grouped(l.free_high) + " free (high bits)" + worst_windows(l)},
                            widths, left);
        for (const auto& row : rows[h]) block += table_line(row, widths, left);
    }
    std::fputs(block.c_str(), out_);
}

void run_output::begin()
{
    if (format_ == out_format::json) {
        json h;
        h["program"] = "leaptrail-lab";
        h["version"] = LAB_VERSION;
        h["figures_version"] = FIGURES_VERSION;
        h["command"] = p_.command;
        h["square"] = p_.square;
        h["tours"] = p_.tours;
        h["bits"] = p_.bits;
        h["every"] = p_.every;
        h["key"] = p_.key;
        h["level"] = p_.level;
        h["memory_bytes"] = p_.memory;
        json hashes = json::array();
        for (const auto& [name, origin] : p_.hashes) hashes.push_back({{"name", name}, {"origin", origin}});
        h["hashes"] = hashes;
        json alone = json::array();
        for (size_t i = 0; i < p_.alone.of.size(); ++i) {
            const alone_speed& a = p_.alone.of[i];
            alone.push_back({{"hash", p_.hashes[i].first},
                             {"ns_per_key", a.rounds ? json_number(a.ns_per_key) : json(nullptr)},
                             {"ns_per_key_low", a.rounds ? json_number(a.low) : json(nullptr)},
                             {"ns_per_key_high", a.rounds ? json_number(a.high) : json(nullptr)},
                             {"rounds", a.rounds},
                             {"keys", a.keys}});
        }
        h["speeds_alone"] = {{"keys", ALONE_KEYS},
                             {"from", "A8"},
                             {"rounds", ALONE_ROUNDS},
                             {"processor", p_.alone.cpu >= 0 ? json(p_.alone.cpu) : json(nullptr)},
                             {"hashes", alone}};
        std::fprintf(out_, "{\"provenance\": %s,\n\"reports\": [", json_text(h).c_str());
        check_output(out_);
        return;
    }
    // The same lines in every other format, as comments where the format
    // has data lines.
    const char* lead = format_ == out_format::table ? "" : "# ";
    std::fprintf(out_, "%sleaptrail-lab %s, figures %d\n", lead, LAB_VERSION, FIGURES_VERSION);
    std::fprintf(out_, "%scommand: %s\n", lead, p_.command.c_str());
    std::fprintf(out_, "%ssquare %s, tours %s, bits %d, report every %s, key %s, level %s\n", lead, p_.square.c_str(),
                 grouped(p_.tours).c_str(), p_.bits, grouped(p_.every).c_str(), p_.key.c_str(),
                 number(p_.level).c_str());
    std::fprintf(out_, "%smemory: %s MiB of counts\n", lead, grouped((p_.memory + (1 << 20) - 1) >> 20).c_str());
    for (const auto& [name, origin] : p_.hashes)
        std::fprintf(out_, "%shash %s: %s\n", lead, name.c_str(), origin.c_str());
    std::fprintf(out_,
                 "%sspeed alone, nanoseconds a key on one pinned thread%s, the keys of the first %s tours from A8 "
                 "each read whole: the median of %d rounds (the fastest to the slowest)\n",
                 lead, p_.alone.cpu >= 0 ? (" (processor " + std::to_string(p_.alone.cpu) + ")").c_str() : "",
                 grouped(ALONE_KEYS).c_str(), ALONE_ROUNDS);
    for (size_t i = 0; i < p_.alone.of.size(); ++i) {
        const alone_speed& a = p_.alone.of[i];
        const std::string name = padded(p_.hashes[i].first, name_width_);
        if (a.rounds == 0) {
            std::fprintf(out_, "%sspeed alone %s not timed\n", lead, name.c_str());
            continue;
        }
        std::string fewer;
        if (a.rounds < ALONE_ROUNDS || a.keys < ALONE_KEYS)
            fewer = ", " + std::to_string(a.rounds) + (a.rounds == 1 ? " round of " : " rounds of ") + grouped(a.keys) +
                    (a.keys == 1 ? " key" : " keys");
        std::fprintf(out_, "%sspeed alone %s %.3g (%.3g to %.3g)%s\n", lead, name.c_str(), a.ns_per_key, a.low, a.high,
                     fewer.c_str());
    }
    check_output(out_);
}

void run_output::csv_header(const std::vector<judged>& figures)
{
    std::fprintf(out_, "tours,hash,bits,max,at_max,free,max_high,at_max_high,free_high,collisions,neighbours");
    for (const judged& j : figures) {
        csv_figures_.push_back(j.figure);
        std::fprintf(out_, ",%s_measured,%s_expected,%s_p,%s_log2p", j.figure.c_str(), j.figure.c_str(),
                     j.figure.c_str(), j.figure.c_str());
    }
    std::fprintf(out_, ",window8_offset,window8_xors_offset");
    for (int f = 0; f < FAMILIES; ++f) std::fprintf(out_, ",spectrum_%s_width", family_name(f));
    std::fprintf(out_, "\n");
}

void run_output::report(const report_looks& looks, const std::vector<std::vector<judged>>& figures)
{
    switch (format_) {
    case out_format::report:
        for (size_t h = 0; h < looks.size(); ++h) report_line(out_, p_.hashes[h].first, looks[h]);
        break;
    case out_format::csv:
        // The columns of the hash with the most figures: a wider hash's are
        // a 32-bit one's and more.
        if (reports_ == 0)
            csv_header(*std::max_element(figures.begin(), figures.end(),
                                         [](const auto& a, const auto& b) { return a.size() < b.size(); }));
        for (size_t h = 0; h < looks.size(); ++h) {
            const look& l = looks[h];
            std::fprintf(out_, "%llu,%s,%d,%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu",
                         static_cast<unsigned long long>(l.tours), csv_field(p_.hashes[h].first).c_str(), l.bits,
                         static_cast<unsigned long long>(l.max_low), static_cast<unsigned long long>(l.at_max_low),
                         static_cast<unsigned long long>(l.free_low), static_cast<unsigned long long>(l.max_high),
                         static_cast<unsigned long long>(l.at_max_high), static_cast<unsigned long long>(l.free_high),
                         static_cast<unsigned long long>(l.collisions),
                         static_cast<unsigned long long>(l.neighbour_collisions));
            for (const std::string& name : csv_figures_) {
                const judged* j = nullptr;
                for (const judged& x : figures[h])
                    if (x.figure == name) j = &x;
                if (!j) {
                    std::fprintf(out_, ",,,,");
                    continue;
                }
                std::fprintf(out_, ",%s,%s", number(j->measured).c_str(), number(j->expected).c_str());
                if (j->applicable) std::fprintf(out_, ",%s,%s", number(j->p).c_str(), number(j->surprise).c_str());
                else std::fprintf(out_, ",,");
            }
            std::fprintf(out_, ",%s,%s", offset_text(l.window8_offset).c_str(),
                         offset_text(l.window8_xors_offset).c_str());
            for (int f = 0; f < FAMILIES; ++f) {
                const std::string name = std::string("spectrum_") + family_name(f);
                int width = 0;
                for (const judged& x : figures[h])
                    if (x.figure == name && x.applicable) width = x.width;
                std::fprintf(out_, ",%s", width > 0 ? std::to_string(width).c_str() : "");
            }
            std::fprintf(out_, "\n");
        }
        break;
    case out_format::json:
        for (size_t h = 0; h < looks.size(); ++h) {
            const look& l = looks[h];
            json r;
            r["tours"] = l.tours;
            r["hash"] = p_.hashes[h].first;
            r["bits"] = l.bits;
            r["max"] = l.max_low;
            r["at_max"] = l.at_max_low;
            r["free"] = l.free_low;
            r["max_high"] = l.max_high;
            r["at_max_high"] = l.at_max_high;
            r["free_high"] = l.free_high;
            r["collisions"] = l.collisions;
            r["neighbours"] = l.neighbour_collisions;
            r["window8_offset"] = offset_json(l.window8_offset);
            r["window8_xors_offset"] = offset_json(l.window8_xors_offset);
            json f = json::array();
            for (const judged& j : figures[h]) {
                f.push_back({{"figure", j.figure},
                             {"measured", json_number(j.measured)},
                             {"expected", json_number(j.expected)},
                             {"p", j.applicable ? json_number(j.p) : json(nullptr)},
                             {"log2p", j.applicable ? json_number(j.surprise) : json(nullptr)},
                             {"applicable", j.applicable}});
                if (j.width > 0) f.back()["width"] = j.width;
            }
            r["figures"] = f;
            r["spectrum"] = spectrum_json(l, false);
            std::fprintf(out_, "%s\n%s", reports_ == 0 && h == 0 ? "" : ",", json_text(r).c_str());
        }
        break;
    case out_format::table:
        table_block(looks, figures);
        break;
    }
    ++reports_;
    check_output(out_);
}

void run_output::full_width(const std::vector<full_width_row>& rows, const std::vector<std::string>& notes)
{
    if (format_ == out_format::json) {
        json f = json::array();
        for (const full_width_row& r : rows) {
            json figures = json::array();
            for (const judged& j : r.figures) {
                figures.push_back({{"figure", j.figure},
                                   {"measured", json_number(j.measured)},
                                   {"expected", json_number(j.expected)},
                                   {"p", json_number(j.p)},
                                   {"log2p", json_number(j.surprise)}});
                if (j.width > 0) figures.back()["width"] = j.width;
            }
            f.push_back({{"tours", r.tours},
                         {"hash", p_.hashes[r.hash].first},
                         {"width", r.width},
                         {"collisions_full", r.values},
                         {"neighbours_full", r.neighbours},
                         {"figures", figures},
                         {"spectrum", spectrum_json(r.at, true)}});
        }
        json n = json::array();
        for (const std::string& note : notes) n.push_back(note);
        std::fprintf(out_, "],\n\"full_width\": %s,\n\"full_width_notes\": %s", json_text(f).c_str(),
                     json_text(n).c_str());
        reports_closed_ = true;
        check_output(out_);
        return;
    }
    // Comment lines in the formats that have data lines: a table of its own.
    const char* lead = format_ == out_format::table ? "" : "# ";
    std::fprintf(out_, "%s\n%sfull width, exact, from a second reading of the tours:\n",
                 format_ == out_format::table ? "" : "#", lead);
    std::fprintf(out_, "%s%14s %s %-40s %16s %16s %12s %9s\n", lead, "tours", padded("hash", name_width_).c_str(),
                 "figure", "measured", "expected", "p", "-log2 p");
    for (const full_width_row& r : rows)
        for (const judged& j : r.figures)
            std::fprintf(out_, "%s%14s %s %-40s %16s %16s %12s %9s\n", lead, grouped(r.tours).c_str(),
                         padded(p_.hashes[r.hash].first, name_width_).c_str(), shown_figure(j).c_str(),
                         number(j.measured).c_str(), number(j.expected).c_str(), p_text(j.p, j.surprise).c_str(),
                         number(j.surprise).c_str());
    for (const std::string& note : notes) std::fprintf(out_, "%s%s\n", lead, note.c_str());
    check_output(out_);
}

void run_output::deepest(const std::vector<deepest_slot>& slots)
{
    deepest_done_ = true;
    if (format_ == out_format::json) {
        json d = json::array();
        for (const deepest_slot& s : slots) {
            json tours = json::array();
            for (const deep_tour& t : s.tours) tours.push_back({{"tour", t.number}, {"text", t.text}});
            d.push_back({{"hash", s.hash}, {"slot", s.slot}, {"count", s.count}, {"tours", tours}});
        }
        std::fprintf(out_, "%s,\n\"deepest\": %s,\n\"verdicts\": [", reports_closed_ ? "" : "]", json_text(d).c_str());
        check_output(out_);
        return;
    }
    const char* lead = format_ == out_format::table ? "" : "# ";
    std::fprintf(out_, "%s\n", format_ == out_format::table ? "" : "#");
    for (const deepest_slot& s : slots) {
        std::fprintf(out_, "%sdeepest slot of %s: %u holds %s tours%s\n", lead, s.hash.c_str(), s.slot,
                     grouped(s.count).c_str(), s.tours.size() < s.count ? ", the first of them:" : ":");
        for (const deep_tour& t : s.tours)
            std::fprintf(out_, "%s  tour %s %s\n", lead, grouped(t.number).c_str(), t.text.c_str());
    }
    check_output(out_);
}

void run_output::end(const run_end& e)
{
    const std::vector<verdict>& verdicts = e.verdicts;
    const std::vector<hash_speed>& speeds = e.speeds;
    const std::string& failure = e.failure;
    const bool interrupted = e.interrupted;
    const uint64_t tours = e.tours;
    if (format_ == out_format::json) {
        if (!deepest_done_) std::fprintf(out_, "%s,\n\"verdicts\": [", reports_closed_ ? "" : "]");
        for (size_t h = 0; h < verdicts.size(); ++h) {
            const verdict& v = verdicts[h];
            json j{{"hash", p_.hashes[h].first},
                   {"distinguishable", v.distinguishable},
                   {"figure", v.figure},
                   {"p", json_number(v.p)},
                   {"log2p", json_number(v.surprise)},
                   {"at_tours", v.at_tours},
                   {"first_flag_tours", v.first_flag_tours},
                   {"raw_p", json_number(v.raw_p)},
                   {"raw_log2p", json_number(v.raw_surprise)},
                   {"measured", json_number(v.measured)},
                   {"expected", json_number(v.expected)},
                   {"effect",
                    v.figure.empty() ? json(nullptr) : json(effect_text(v.figure, v.measured, v.expected, v.width))}};
            std::fprintf(out_, "%s\n%s", h == 0 ? "" : ",", json_text(j).c_str());
        }
        json across = json::array();
        for (const seed_verdict& v : e.across_seeds)
            across.push_back({{"hash", v.hash},
                              {"seeds", v.seeds},
                              {"flagged", v.flagged},
                              {"distinguishable", v.distinguishable},
                              {"most_extreme", v.most_extreme},
                              {"p", json_number(v.p)},
                              {"log2p", json_number(v.surprise)}});
        json sp = json::array();
        for (size_t h = 0; h < speeds.size(); ++h)
            sp.push_back({{"hash", p_.hashes[h].first},
                          {"ns_per_key", json_number(speeds[h].ns_per_key)},
                          {"ns_per_key_p10", json_number(speeds[h].low)},
                          {"ns_per_key_p90", json_number(speeds[h].high)},
                          {"resumed", speeds[h].resumed}});
        json t{{"tours", tours}, {"interrupted", interrupted}};
        if (!failure.empty()) t["failure"] = failure;
        std::fprintf(out_, "],\n\"across_seeds\": %s,\n\"speeds\": %s,\n\"end\": %s}\n", json_text(across).c_str(),
                     json_text(sp).c_str(), json_text(t).c_str());
        check_output(out_);
        return;
    }
    const char* lead = format_ == out_format::table ? "" : "# ";
    std::fprintf(out_, "%s\n", format_ == out_format::table ? "" : "#");
    const std::string how = !failure.empty() ? " (stopped: " + failure + ")" : interrupted ? " (interrupted)" : "";
    std::fprintf(out_, "%sverdict after %s tours%s, at level %s over every look and figure:\n", lead,
                 grouped(tours).c_str(), how.c_str(), number(p_.level).c_str());
    for (size_t h = 0; h < verdicts.size(); ++h) {
        const verdict& v = verdicts[h];
        const std::string name = padded(p_.hashes[h].first, name_width_);
        // What the named figure showed at its look, before the correction.
        const std::string raw = "raw p = " + short_p(v.raw_p, v.raw_surprise) + ": " +
                                effect_text(v.figure, v.measured, v.expected, v.width) + ", " + number(v.measured, 6) +
                                " against " + number(v.expected, 6) + " expected";
        if (v.distinguishable)
            std::fprintf(out_,
                         "%s%s distinguishable from an ideal random hash: %s, corrected p = %s (-log2 p = %s) at %s "
                         "tours, flagged from %s tours; %s\n",
                         lead, name.c_str(), v.figure.c_str(), p_text(v.p, v.surprise).c_str(),
                         number(v.surprise).c_str(), grouped(v.at_tours).c_str(), grouped(v.first_flag_tours).c_str(),
                         raw.c_str());
        else if (v.figure.empty())
            std::fprintf(out_, "%s%s indistinguishable from an ideal random hash (most extreme: none)\n", lead,
                         name.c_str());
        else
            std::fprintf(out_,
                         "%s%s indistinguishable from an ideal random hash (most extreme: %s at %s tours, %s; "
                         "corrected p = %s)\n",
                         lead, name.c_str(), v.figure.c_str(), grouped(v.at_tours).c_str(), raw.c_str(),
                         p_text(v.p, v.surprise).c_str());
    }
    for (const seed_verdict& v : e.across_seeds)
        std::fprintf(out_, "%s%s across %d seeds: %s (flagged under %d of %d seeds; most extreme: %s, p = %s)\n", lead,
                     padded(v.hash, name_width_).c_str(), v.seeds,
                     v.distinguishable ? "distinguishable from an ideal random hash"
                                       : "indistinguishable from an ideal random hash",
                     v.flagged, v.seeds, v.most_extreme.c_str(), p_text(v.p, v.surprise).c_str());
    // The one part of the output that differs from run to run.
    if (!speeds.empty())
        std::fprintf(out_,
                     "%sspeed in this run, nanoseconds a key: the middle block (10%% to 90%% of the blocks); "
                     "resumed: from each key's first changed square on\n",
                     lead);
    for (size_t h = 0; h < speeds.size(); ++h)
        std::fprintf(out_, "%sspeed %s %.3g (%.3g to %.3g)%s\n", lead, padded(p_.hashes[h].first, name_width_).c_str(),
                     speeds[h].ns_per_key, speeds[h].low, speeds[h].high, speeds[h].resumed ? ", resumed" : "");
    check_output(out_);
}
