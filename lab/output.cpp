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

// The conversion to std::string copies the digits out before buf goes out of scope, so callers may
// keep the result or take its c_str() within one full expression.
std::string grouped(uint64_t v)
{
    char buf[FIELD_BUFFER];
    return group_trimmed(v, buf, 10);
}

// Whole numbers (counts, most expectations of counts) print whole; the rest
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
    // From the smallest normal double upwards p still has its full precision and prints directly.
    // Below it p is subnormal or 0, so the exponent is rebuilt from surprise, which must then be
    // finite: stoull below throws on text without digits.
    if (p >= std::numeric_limits<double>::min()) return number(p);
    char buf[64];
    // Multiplying by log10(2) turns a power of two into a power of ten. A surprise of 2000 gives
    // 602.06, so digits is "602.1" and the result 10^-602.1.
    std::snprintf(buf, sizeof buf, "%.1f", surprise * std::log10(2.0));
    const std::string digits = buf;
    // Only the part before the point is grouped; the point and its one decimal are put back
    // unchanged. This relies on a locale whose decimal mark is a point, as in the default "C"
    // locale.
    const size_t dot = digits.find('.');
    char whole[FIELD_BUFFER];
    return "10^-" + std::string(group_trimmed(std::stoull(digits.substr(0, dot)), whole, 10)) + digits.substr(dot);
}

// JSON has no notation for infinity or NaN, so both become null and a reader must accept null
// wherever a number is written through here.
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
    // Four buffers, because the four texts are all alive until fprintf reads them; a shared one
    // would show the last number in each place.
    char counter[FIELD_BUFFER], at_max[FIELD_BUFFER], max[FIELD_BUFFER], free[FIELD_BUFFER];
    std::string label = name;
    // Only shorter names are changed, as resize would cut a longer one down to 13. A longer name
    // pushes the rest of its line to the right.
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
    // In UTF-8 a continuing byte has the top bits 10. The two bytes C3 A9 of an accented e give C0
    // and 80 under the mask, so just the first is counted and the result is 1.
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// s and the blanks that make it width characters wide.
std::string padded(const std::string& s, size_t width)
{
    // The comparison comes before the subtraction because size_t is unsigned: text wider than its
    // column would otherwise ask for an enormous number of blanks. Such text is returned whole,
    // never cut.
    const size_t n = characters(s);
    return s + std::string(width > n ? width - n : 0, ' ');
}

// A table line: cells padded to their widths, left-aligned where left is
// true, two spaces before the first and one between, no trailing blanks.
std::string table_line(const std::vector<std::string>& cells, const std::vector<size_t>& widths,
                       const std::vector<bool>& left)
{
    // This blank and the one that starts each cell make the two in front of the first. widths and
    // left need at least as many entries as cells; having more is fine, and the summary line of a
    // hash passes just two cells.
    std::string line = " ";
    for (size_t i = 0; i < cells.size(); ++i) {
        const size_t n = characters(cells[i]);
        line += " ";
        line += left[i] ? padded(cells[i], widths[i]) : std::string(widths[i] > n ? widths[i] - n : 0, ' ') + cells[i];
    }
    // Where the last cells are blank, as after "n/a", this removes their padding. If the line
    // holds nothing but blanks, find_last_not_of gives npos, npos + 1 wraps to 0 and the whole
    // line is erased.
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

// Quotes a field only when a comma, a quote or a line feed would otherwise break the row, and
// doubles the quotes inside: a"b becomes "a""b". Other text passes through unchanged.
std::string csv_field(const std::string& s)
{
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// The fields of a look, by its members.
template <uint64_t look::*member>
field_value count_of(const look& l, const std::string&)
{
    return l.*member;
}

template <int look::*member>
field_value offset_of(const look& l, const std::string&)
{
    return l.*member < 0 ? std::nullopt : std::optional<int>(l.*member);
}

field_value bits_of(const look& l, const std::string&) { return l.bits; }
field_value hash_of(const look&, const std::string& hash) { return hash; }

// In the JSON's order; the CSV puts the window offsets after the figures'
// columns.
constexpr look_field LOOK_FIELDS[] = {
    {"tours", count_of<&look::tours>, false},
    {"hash", hash_of, false},
    {"bits", bits_of, false},
    {"max", count_of<&look::max_low>, false},
    {"at_max", count_of<&look::at_max_low>, false},
    {"free", count_of<&look::free_low>, false},
    {"max_high", count_of<&look::max_high>, false},
    {"at_max_high", count_of<&look::at_max_high>, false},
    {"free_high", count_of<&look::free_high>, false},
    {"collisions", count_of<&look::collisions>, false},
    {"neighbours", count_of<&look::neighbour_collisions>, false},
    {"window8_offset", offset_of<&look::window8_offset>, true},
    {"window8_xors_offset", offset_of<&look::window8_xors_offset>, true},
};

template <class... F>
struct overloaded : F... {
    using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

std::string csv_cell(const field_value& v)
{
    return std::visit(overloaded{[](uint64_t n) { return std::to_string(n); }, [](int n) { return std::to_string(n); },
                                 [](std::optional<int> o) { return o ? std::to_string(*o) : std::string(); },
                                 [](const std::string& s) { return csv_field(s); }},
                      v);
}

json json_value(const field_value& v)
{
    return std::visit(overloaded{[](uint64_t n) { return json(n); }, [](int n) { return json(n); },
                                 [](std::optional<int> o) { return o ? json(*o) : json(nullptr); },
                                 [](const std::string& s) { return json(s); }},
                      v);
}

// The CSV's columns of each figure, named by the figure and a suffix: empty
// where the hash has no such figure, and its p where it does not apply yet.
struct figure_column {
    const char* suffix;
    std::string (*cell)(const judged& j);
};

constexpr figure_column FIGURE_COLUMNS[] = {
    {"_measured", [](const judged& j) { return number(j.measured); }},
    {"_expected", [](const judged& j) { return number(j.expected); }},
    {"_p", [](const judged& j) { return j.applicable ? number(j.p) : std::string(); }},
    {"_log2p", [](const judged& j) { return j.applicable ? number(j.surprise) : std::string(); }},
};

// The columns of one CSV row, by name: the header is their names, a row
// their cells. The figures' columns are those named, in that order.
std::vector<std::pair<std::string, std::string>> csv_columns(const look& l, const std::string& hash,
                                                             const std::vector<judged>& figures,
                                                             const std::vector<std::string>& named)
{
    std::vector<std::pair<std::string, std::string>> columns;
    const auto fields = [&](bool after_figures) {
        for (const look_field& f : LOOK_FIELDS)
            if (f.csv_after_figures == after_figures) columns.emplace_back(f.name, csv_cell(f.value(l, hash)));
    };
    fields(false);
    for (const std::string& name : named) {
        const auto j = std::find_if(figures.begin(), figures.end(), [&](const judged& x) { return x.figure == name; });
        for (const figure_column& c : FIGURE_COLUMNS)
            columns.emplace_back(name + c.suffix, j == figures.end() ? std::string() : c.cell(*j));
    }
    fields(true);
    // Each family's worst width, where its figure applies.
    for (int f = 0; f < FAMILIES; ++f) {
        const std::string name = figure_of(spectrum_figure(f, false)).name;
        int width = 0;
        for (const judged& x : figures)
            if (x.figure == name && x.applicable) width = x.width;
        columns.emplace_back(name + "_width", width > 0 ? std::to_string(width) : "");
    }
    return columns;
}

// The names or the cells of columns, as a CSV line.
std::string csv_line(const std::vector<std::pair<std::string, std::string>>& columns, bool names)
{
    std::string line;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) line += ',';
        line += names ? columns[i].first : columns[i].second;
    }
    return line + "\n";
}

// The writers' common state: the run's provenance, where they write, and
// the width of the hash's column in the text formats.
class writer_base : public format_writer {
public:
    writer_base(FILE* out, const provenance& p) : out_(out), p_(p)
    {
        for (const auto& [name, origin] : p_.hashes) name_width_ = std::max(name_width_, characters(name));
    }

protected:
    const std::string& hash_name(size_t h) const { return p_.hashes[h].first; }

    FILE* out_;
    const provenance& p_;
    size_t name_width_ = 20;  // of the hash's column, in characters: its longest name, 20 at least
};

// The formats of lines (table, csv, report): the provenance, the second
// reading, the deepest slots and the verdicts as plain lines in the table,
// as comment lines ("# ") in the two with data lines; each its own reports.
class text_writer : public writer_base {
public:
    text_writer(FILE* out, const provenance& p, bool comments)
        : writer_base(out, p), lead_(comments ? "# " : ""), gap_(comments ? "#" : "")
    {
    }
    void begin() override;
    void full_width(const std::vector<full_width_row>& rows, const std::vector<std::string>& notes) override;
    void deepest(const std::vector<deepest_slot>& slots) override;
    void end(const run_end& e) override;

private:
    void speeds_alone();
    void verdict_line(const verdict& v, const std::string& hash);
    void speeds(const std::vector<hash_speed>& speeds);

protected:
    const char* lead_;  // before each line
    const char* gap_;   // a blank line
};

void text_writer::begin()
{
    std::fprintf(out_, "%sleaptrail-lab %s, figures %d\n", lead_, LAB_VERSION, FIGURES_VERSION);
    std::fprintf(out_, "%scommand: %s\n", lead_, p_.command.c_str());
    std::fprintf(out_, "%ssquare %s, tours %s, bits %d, report every %s, key %s, level %s\n", lead_, p_.square.c_str(),
                 grouped(p_.tours).c_str(), p_.bits, grouped(p_.every).c_str(), p_.key.c_str(),
                 number(p_.level).c_str());
    std::fprintf(out_, "%smemory: %s MiB of counts\n", lead_, grouped((p_.memory + (1 << 20) - 1) >> 20).c_str());
    for (const auto& [name, origin] : p_.hashes)
        std::fprintf(out_, "%shash %s: %s\n", lead_, name.c_str(), origin.c_str());
    speeds_alone();
    check_output(out_);
}

void text_writer::speeds_alone()
{
    std::fprintf(out_,
                 "%sspeed alone, nanoseconds a key on one pinned thread%s, the keys of the first %s tours from A8 "
                 "each read whole: the median of %d rounds (the fastest to the slowest)\n",
                 lead_, p_.alone.cpu >= 0 ? (" (processor " + std::to_string(p_.alone.cpu) + ")").c_str() : "",
                 grouped(ALONE_KEYS).c_str(), ALONE_ROUNDS);
    for (size_t i = 0; i < p_.alone.of.size(); ++i) {
        const alone_speed& a = p_.alone.of[i];
        const std::string name = padded(hash_name(i), name_width_);
        if (a.rounds == 0) {
            std::fprintf(out_, "%sspeed alone %s not timed\n", lead_, name.c_str());
            continue;
        }
        std::string fewer;
        if (a.rounds < ALONE_ROUNDS || a.keys < ALONE_KEYS)
            fewer = ", " + std::to_string(a.rounds) + (a.rounds == 1 ? " round of " : " rounds of ") + grouped(a.keys) +
                    (a.keys == 1 ? " key" : " keys");
        std::fprintf(out_, "%sspeed alone %s %.3g (%.3g to %.3g)%s\n", lead_, name.c_str(), a.ns_per_key, a.low, a.high,
                     fewer.c_str());
    }
}

// A table of its own.
void text_writer::full_width(const std::vector<full_width_row>& rows, const std::vector<std::string>& notes)
{
    std::fprintf(out_, "%s\n%sfull width, exact, from a second reading of the tours:\n", gap_, lead_);
    std::fprintf(out_, "%s%14s %s %-40s %16s %16s %12s %9s\n", lead_, "tours", padded("hash", name_width_).c_str(),
                 "figure", "measured", "expected", "p", "-log2 p");
    for (const full_width_row& r : rows)
        for (const judged& j : r.figures)
            std::fprintf(out_, "%s%14s %s %-40s %16s %16s %12s %9s\n", lead_, grouped(r.tours).c_str(),
                         padded(hash_name(r.hash), name_width_).c_str(), shown_figure(j).c_str(),
                         number(j.measured).c_str(), number(j.expected).c_str(), p_text(j.p, j.surprise).c_str(),
                         number(j.surprise).c_str());
    for (const std::string& note : notes) std::fprintf(out_, "%s%s\n", lead_, note.c_str());
    check_output(out_);
}

void text_writer::deepest(const std::vector<deepest_slot>& slots)
{
    std::fprintf(out_, "%s\n", gap_);
    for (const deepest_slot& s : slots) {
        std::fprintf(out_, "%sdeepest slot of %s: %u holds %s tours%s\n", lead_, s.hash.c_str(), s.slot,
                     grouped(s.count).c_str(), s.tours.size() < s.count ? ", the first of them:" : ":");
        for (const deep_tour& t : s.tours)
            std::fprintf(out_, "%s  tour %s %s\n", lead_, grouped(t.number).c_str(), t.text.c_str());
    }
    check_output(out_);
}

void text_writer::end(const run_end& e)
{
    std::fprintf(out_, "%s\n", gap_);
    const std::string how = !e.failure.empty() ? " (stopped: " + e.failure + ")"
                            : e.interrupted    ? " (interrupted)"
                                               : "";
    std::fprintf(out_, "%sverdict after %s tours%s, at level %s over every look and figure:\n", lead_,
                 grouped(e.tours).c_str(), how.c_str(), number(p_.level).c_str());
    for (size_t h = 0; h < e.verdicts.size(); ++h) verdict_line(e.verdicts[h], hash_name(h));
    for (const seed_verdict& v : e.across_seeds)
        std::fprintf(out_, "%s%s across %d seeds: %s (flagged under %d of %d seeds; most extreme: %s, p = %s)\n", lead_,
                     padded(v.hash, name_width_).c_str(), v.seeds,
                     v.distinguishable ? "distinguishable from an ideal random hash"
                                       : "indistinguishable from an ideal random hash",
                     v.flagged, v.seeds, v.most_extreme.c_str(), p_text(v.p, v.surprise).c_str());
    speeds(e.speeds);
    check_output(out_);
}

void text_writer::verdict_line(const verdict& v, const std::string& hash)
{
    const std::string name = padded(hash, name_width_);
    // What the named figure showed at its look, before the correction.
    const std::string raw = "raw p = " + short_p(v.raw_p, v.raw_surprise) + ": " +
                            effect_text(v.figure, v.measured, v.expected, v.width) + ", " + number(v.measured, 6) +
                            " against " + number(v.expected, 6) + " expected";
    if (v.distinguishable)
        std::fprintf(out_,
                     "%s%s distinguishable from an ideal random hash: %s, corrected p = %s (-log2 p = %s) at %s "
                     "tours, flagged from %s tours; %s\n",
                     lead_, name.c_str(), v.figure.c_str(), p_text(v.p, v.surprise).c_str(), number(v.surprise).c_str(),
                     grouped(v.at_tours).c_str(), grouped(v.first_flag_tours).c_str(), raw.c_str());
    else if (v.figure.empty())
        std::fprintf(out_, "%s%s indistinguishable from an ideal random hash (most extreme: none)\n", lead_,
                     name.c_str());
    else
        std::fprintf(out_,
                     "%s%s indistinguishable from an ideal random hash (most extreme: %s at %s tours, %s; "
                     "corrected p = %s)\n",
                     lead_, name.c_str(), v.figure.c_str(), grouped(v.at_tours).c_str(), raw.c_str(),
                     p_text(v.p, v.surprise).c_str());
}

// The one thing in the output that differs from run to run.
void text_writer::speeds(const std::vector<hash_speed>& speeds)
{
    if (!speeds.empty())
        std::fprintf(out_,
                     "%sspeed in this run, nanoseconds a key: the middle block (10%% to 90%% of the blocks); "
                     "resumed: from each key's first changed square on\n",
                     lead_);
    for (size_t h = 0; h < speeds.size(); ++h)
        std::fprintf(out_, "%sspeed %s %.3g (%.3g to %.3g)%s\n", lead_, padded(hash_name(h), name_width_).c_str(),
                     speeds[h].ns_per_key, speeds[h].low, speeds[h].high, speeds[h].resumed ? ", resumed" : "");
}

// Leaptrail's own report line per hash.
class report_writer : public text_writer {
public:
    report_writer(FILE* out, const provenance& p) : text_writer(out, p, true) {}
    void report(const report_looks& looks, const std::vector<std::vector<judged>>&) override
    {
        for (size_t h = 0; h < looks.size(); ++h) report_line(out_, hash_name(h), looks[h]);
        check_output(out_);
    }
};

// A header row from the first report, then a row per hash per report.
class csv_writer : public text_writer {
public:
    csv_writer(FILE* out, const provenance& p) : text_writer(out, p, true) {}
    void report(const report_looks& looks, const std::vector<std::vector<judged>>& figures) override;

private:
    bool header_done_ = false;
    std::vector<std::string> figures_;  // the figure columns, from the first report
};

void csv_writer::report(const report_looks& looks, const std::vector<std::vector<judged>>& figures)
{
    std::string text;
    if (!header_done_ && !looks.empty()) {
        // The columns of the hash with the most figures: a wider hash's are
        // a 32-bit one's and more.
        const auto most = std::max_element(figures.begin(), figures.end(),
                                           [](const auto& a, const auto& b) { return a.size() < b.size(); });
        for (const judged& j : *most) figures_.push_back(j.figure);
        text += csv_line(csv_columns(looks.front(), hash_name(0), figures.front(), figures_), true);
    }
    header_done_ = true;
    for (size_t h = 0; h < looks.size(); ++h)
        text += csv_line(csv_columns(looks[h], hash_name(h), figures[h], figures_), false);
    std::fputs(text.c_str(), out_);
    check_output(out_);
}

// A block per report: a line of each hash's slot tables, and one per figure,
// in columns as wide as their widest cell.
class table_writer : public text_writer {
public:
    table_writer(FILE* out, const provenance& p) : text_writer(out, p, false) {}
    void report(const report_looks& looks, const std::vector<std::vector<judged>>& figures) override;
};

void table_writer::report(const report_looks& looks, const std::vector<std::vector<judged>>& figures)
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
        block += table_line({hash_name(h), "max " + grouped(l.max_low) + " at " + grouped(l.at_max_low) + " slots, " +
                                               grouped(l.free_low) + " free (low bits); max " + grouped(l.max_high) +
                                               " at " + grouped(l.at_max_high) + ", " + grouped(l.free_high) +
                                               " free (high bits)" + worst_windows(l)},
                            widths, left);
        for (const auto& row : rows[h]) block += table_line(row, widths, left);
    }
    std::fputs(block.c_str(), out_);
    check_output(out_);
}

// One document, written as the run goes so that a run stopped by a signal
// still ends it whole: each section opens the list the next one fills.
class json_writer : public writer_base {
public:
    using writer_base::writer_base;
    void begin() override;
    void report(const report_looks& looks, const std::vector<std::vector<judged>>& figures) override;
    void full_width(const std::vector<full_width_row>& rows, const std::vector<std::string>& notes) override;
    void deepest(const std::vector<deepest_slot>& slots) override;
    void end(const run_end& e) override;

private:
    json speeds_alone() const;
    json verdict_json(const verdict& v, const std::string& hash) const;

    size_t reports_ = 0;
    bool deepest_done_ = false;
    bool reports_closed_ = false;  // the list of reports
};

// The figures a run may judge, from the one table of them.
json figures_json()
{
    json f = json::array();
    for (const figure_info& i : figure_table())
        f.push_back({{"name", i.name},
                     {"law", law_name(i.law)},
                     {"sided", sides_name(i.sides)},
                     {"scope", scope_name(i.scope)},
                     {"counts", i.counts}});
    return f;
}

void json_writer::begin()
{
    json h;
    h["program"] = "leaptrail-lab";
    h["version"] = LAB_VERSION;
    h["figures_version"] = FIGURES_VERSION;
    h["figures"] = figures_json();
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
    h["speeds_alone"] = speeds_alone();
    std::fprintf(out_, "{\"provenance\": %s,\n\"reports\": [", json_text(h).c_str());
    check_output(out_);
}

json json_writer::speeds_alone() const
{
    json alone = json::array();
    for (size_t i = 0; i < p_.alone.of.size(); ++i) {
        const alone_speed& a = p_.alone.of[i];
        alone.push_back({{"hash", hash_name(i)},
                         {"ns_per_key", a.rounds ? json_number(a.ns_per_key) : json(nullptr)},
                         {"ns_per_key_low", a.rounds ? json_number(a.low) : json(nullptr)},
                         {"ns_per_key_high", a.rounds ? json_number(a.high) : json(nullptr)},
                         {"rounds", a.rounds},
                         {"keys", a.keys}});
    }
    return {{"keys", ALONE_KEYS},
            {"from", "A8"},
            {"rounds", ALONE_ROUNDS},
            {"processor", p_.alone.cpu >= 0 ? json(p_.alone.cpu) : json(nullptr)},
            {"hashes", alone}};
}

void json_writer::report(const report_looks& looks, const std::vector<std::vector<judged>>& figures)
{
    for (size_t h = 0; h < looks.size(); ++h) {
        json r;
        for (const look_field& f : LOOK_FIELDS) r[f.name] = json_value(f.value(looks[h], hash_name(h)));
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
        r["spectrum"] = spectrum_json(looks[h], false);
        std::fprintf(out_, "%s\n%s", reports_ == 0 && h == 0 ? "" : ",", json_text(r).c_str());
    }
    ++reports_;
    check_output(out_);
}

void json_writer::full_width(const std::vector<full_width_row>& rows, const std::vector<std::string>& notes)
{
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
                     {"hash", hash_name(r.hash)},
                     {"width", r.width},
                     {"collisions_full", r.values},
                     {"neighbours_full", r.neighbours},
                     {"figures", figures},
                     {"spectrum", spectrum_json(r.at, true)}});
    }
    json n = json::array();
    for (const std::string& note : notes) n.push_back(note);
    std::fprintf(out_, "],\n\"full_width\": %s,\n\"full_width_notes\": %s", json_text(f).c_str(), json_text(n).c_str());
    reports_closed_ = true;
    check_output(out_);
}

void json_writer::deepest(const std::vector<deepest_slot>& slots)
{
    deepest_done_ = true;
    json d = json::array();
    for (const deepest_slot& s : slots) {
        json tours = json::array();
        for (const deep_tour& t : s.tours) tours.push_back({{"tour", t.number}, {"text", t.text}});
        d.push_back({{"hash", s.hash}, {"slot", s.slot}, {"count", s.count}, {"tours", tours}});
    }
    std::fprintf(out_, "%s,\n\"deepest\": %s,\n\"verdicts\": [", reports_closed_ ? "" : "]", json_text(d).c_str());
    check_output(out_);
}

json json_writer::verdict_json(const verdict& v, const std::string& hash) const
{
    return {
        {"hash", hash},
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
        {"effect", v.figure.empty() ? json(nullptr) : json(effect_text(v.figure, v.measured, v.expected, v.width))}};
}

void json_writer::end(const run_end& e)
{
    if (!deepest_done_) std::fprintf(out_, "%s,\n\"verdicts\": [", reports_closed_ ? "" : "]");
    for (size_t h = 0; h < e.verdicts.size(); ++h)
        std::fprintf(out_, "%s\n%s", h == 0 ? "" : ",", json_text(verdict_json(e.verdicts[h], hash_name(h))).c_str());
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
    for (size_t h = 0; h < e.speeds.size(); ++h)
        sp.push_back({{"hash", hash_name(h)},
                      {"ns_per_key", json_number(e.speeds[h].ns_per_key)},
                      {"ns_per_key_p10", json_number(e.speeds[h].low)},
                      {"ns_per_key_p90", json_number(e.speeds[h].high)},
                      {"resumed", e.speeds[h].resumed}});
    json t{{"tours", e.tours}, {"interrupted", e.interrupted}};
    if (!e.failure.empty()) t["failure"] = e.failure;
    std::fprintf(out_, "],\n\"across_seeds\": %s,\n\"speeds\": %s,\n\"end\": %s}\n", json_text(across).c_str(),
                 json_text(sp).c_str(), json_text(t).c_str());
    check_output(out_);
}

}  // namespace

std::span<const look_field> look_fields() { return LOOK_FIELDS; }

std::unique_ptr<format_writer> make_writer(out_format format, FILE* out, const provenance& p)
{
    switch (format) {
    case out_format::table:
        return std::make_unique<table_writer>(out, p);
    case out_format::csv:
        return std::make_unique<csv_writer>(out, p);
    case out_format::json:
        return std::make_unique<json_writer>(out, p);
    case out_format::report:
        return std::make_unique<report_writer>(out, p);
    }
    return nullptr;
}

run_output::run_output(out_format format, FILE* out, provenance p)
    : p_(std::move(p)), writer_(make_writer(format, out, p_))
{
}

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
