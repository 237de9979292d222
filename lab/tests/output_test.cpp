#include "output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "stats.h"

namespace {

// A look of a hash of that width, its spectrum to 32 bits filled, its 8-bit
// windows sampled or not yet.
look sample_look(uint64_t tours, int width, bool sampled)
{
    look l;
    l.tours = tours;
    l.bits = 10;
    l.width = width;
    l.free_low = l.free_high = 1024 - tours / 2;
    l.max_low = l.max_high = 3;
    l.at_max_low = l.at_max_high = 2;
    for (auto& s : l.spectrum) s.assign(SPECTRUM_WIDTHS, 0);
    if (sampled) {
        l.window_samples = tours / WINDOW_EVERY;
        l.window8_offset = 3;
        l.window8_xors_offset = 0;
    }
    return l;
}

provenance two_hashes()
{
    provenance p;
    p.command = "leaptrail-lab a8 2000";
    p.square = "A8";
    // A name the CSV must quote, with the separator inside.
    p.hashes = {{"Narrow", "32 bits"}, {"Wide, \"128\"", "128 bits"}};
    return p;
}

// Whatever one format's writer writes for a run of two reports, the second
// reading and the end.
std::string written(out_format format, const std::vector<report_looks>& reports)
{
    FILE* f = std::tmpfile();
    {
        run_output out(format, f, two_hashes());
        out.begin();
        for (const report_looks& looks : reports) {
            std::vector<std::vector<judged>> figures;
            for (const look& l : looks) figures.push_back(judge(l));
            out.report(looks, figures);
        }
        look wide = reports.back().back();
        wide.full_known = true;
        for (auto& s : wide.wide_spectrum) s.assign(wide_widths(wide.width).size(), 0);
        out.full_width({{1, wide.width, wide.tours, 0, 0, judge_full(wide), wide}}, {"a note"});
        run_end e;
        e.tours = reports.back().front().tours;
        for (const look& l : reports.back()) e.verdicts.push_back(decide({judge(l)}, {l.tours}, 0.01));
        out.end(e);
    }
    std::string text;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    std::fclose(f);
    return text;
}

// The cells of a CSV line, quoted ones taken whole.
std::vector<std::string> csv_cells(const std::string& line)
{
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"') cells.back() += line[++i];
        else if (c == '"') quoted = !quoted;
        else if (c == ',' && !quoted) cells.emplace_back();
        else cells.back() += c;
    }
    return cells;
}

}  // namespace

// Each row has a cell for each column of the header: a 32-bit hash's, short
// of a wide one's figures, as a wide one's; before the windows are sampled
// and after; at the first report, which makes the header, and later.
TEST(output, csv_rows_have_a_cell_for_each_column_of_the_header)
{
    const std::vector<report_looks> reports = {{sample_look(8, 32, false), sample_look(8, 128, false)},
                                               {sample_look(2000, 32, true), sample_look(2000, 128, true)}};
    std::vector<std::vector<std::string>> rows;
    size_t from = 0;
    const std::string text = written(out_format::csv, reports);
    for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        if (text[from] != '#') rows.push_back(csv_cells(text.substr(from, end - from)));
    ASSERT_EQ(rows.size(), 5u) << text;  // the header, and two rows a report
    const std::vector<std::string>& header = rows.front();
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].size(), header.size()) << i << "\n" << text;
    EXPECT_EQ(rows[2][1], "Wide, \"128\"");
    // The wide hash's figures name the columns, each measured, expected, p
    // and -log2 p; the narrow one leaves its own empty.
    std::set<std::string> columns(header.begin(), header.end());
    EXPECT_EQ(columns.size(), header.size());
    for (const judged& j : judge(reports.back().back()))
        for (const char* suffix : {"_measured", "_expected", "_p", "_log2p"})
            EXPECT_TRUE(columns.count(j.figure + suffix)) << j.figure + suffix;
    const auto at = std::find(header.begin(), header.end(), "collisions_high32_measured") - header.begin();
    EXPECT_EQ(rows[3][at], "");
    EXPECT_NE(rows[4][at], "");
    // The window's offsets, empty before the first sample.
    const auto offset = std::find(header.begin(), header.end(), "window8_offset") - header.begin();
    EXPECT_EQ(rows[1][offset], "");
    EXPECT_EQ(rows[3][offset], "3");
}

// The JSON's report has a member for each field of a look, in the table's
// order, each with the value of the CSV's column of that name.
TEST(output, json_reports_have_the_look_fields_of_the_csv)
{
    const std::vector<report_looks> reports = {{sample_look(2000, 32, true), sample_look(2000, 128, false)}};
    const auto doc = nlohmann::ordered_json::parse(written(out_format::json, reports));
    std::vector<std::vector<std::string>> rows;
    const std::string csv = written(out_format::csv, reports);
    size_t from = 0;
    for (size_t end; (end = csv.find('\n', from)) != std::string::npos; from = end + 1)
        if (csv[from] != '#') rows.push_back(csv_cells(csv.substr(from, end - from)));
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(doc.at("reports").size(), 2u);
    std::vector<std::string> fields;
    for (const look_field& f : look_fields()) fields.push_back(f.name);
    for (size_t h = 0; h < 2; ++h) {
        const auto& r = doc.at("reports")[h];
        std::vector<std::string> keys;
        for (const auto& [key, value] : r.items())
            if (key != "figures" && key != "spectrum") keys.push_back(key);
        EXPECT_EQ(keys, fields);
        for (const std::string& key : keys) {
            const auto at = std::find(rows[0].begin(), rows[0].end(), key);
            ASSERT_NE(at, rows[0].end()) << key;
            const auto& v = r.at(key);
            const std::string json_cell = v.is_null() ? "" : v.is_string() ? v.get<std::string>() : v.dump();
            EXPECT_EQ(rows[h + 1][at - rows[0].begin()], json_cell) << key;
        }
    }
    EXPECT_TRUE(doc.at("reports")[1].at("window8_offset").is_null());
}

// The provenance lists the figure table: every figure a report, the second
// reading or a verdict names is in it, each once, with its law and sides.
TEST(output, json_provenance_lists_the_figure_table)
{
    const std::vector<report_looks> reports = {{sample_look(2000, 32, true), sample_look(2000, 128, true)}};
    const auto doc = nlohmann::json::parse(written(out_format::json, reports));
    std::vector<std::string> listed;
    for (const auto& f : doc.at("provenance").at("figures")) {
        listed.push_back(f.at("name"));
        const figure_info* i = find_figure(listed.back());
        ASSERT_NE(i, nullptr) << f;
        EXPECT_EQ(f.at("law"), law_name(i->law));
        EXPECT_EQ(f.at("sided"), i->sides == figure_sides::one ? "one" : "two");
        EXPECT_EQ(f.at("counts"), i->counts);
    }
    std::set<std::string> named;
    for (const char* list : {"reports", "full_width"})
        for (const auto& r : doc.at(list))
            for (const auto& f : r.at("figures")) named.insert(f.at("figure").get<std::string>());
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), named);
    EXPECT_EQ(listed.size(), named.size());
}
