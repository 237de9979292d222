/*
 * Renders the catalog as text or as JSON. Both forms take their lines from list_line, padded to
 * the longest name, so the JSON carries the same line the text listing prints; the test vectors
 * are run afresh for each line.
 */
#include "catalog_list.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "engine.h"

namespace {

int longest_name()
{
    size_t n = 0;
    for (const hash_entry& e : catalog()) n = std::max(n, e.name.size());
    return static_cast<int>(n);
}

}  // namespace

size_t counts_bytes(const hash_entry& e, int bits)
{
    // The entry is put alone into a run_setup, so the figure comes from the same sums a run uses.
    run_setup alone;
    alone.hashes = {e};
    alone.bits = bits;
    return memory_needed(alone) + repeated_needed(alone);
}

std::string list_line(const hash_entry& e, int name_width)
{
    std::string line = e.name;
    // A longer name stays whole: without this test the unsigned subtraction would wrap.
    if (static_cast<int>(line.size()) < name_width) line.append(static_cast<size_t>(name_width) - line.size(), ' ');
    return line + " " + e.origin + "; " + std::to_string(e.width) + " bits" + (e.seeded ? ", seeded" : "") +
           (e.in_default_set ? "; default" : "") + "; test vector " + (vectors_pass(e) ? "passes" : "FAILS");
}

void print_catalog(FILE* out)
{
    const int width = longest_name();
    for (const hash_entry& e : catalog()) std::fprintf(out, "%s\n", list_line(e, width).c_str());
}

std::string catalog_json(int bits)
{
    using json = nlohmann::ordered_json;
    const int width = longest_name();
    json entries = json::array();
    for (const hash_entry& e : catalog())
        entries.push_back({{"name", e.name},
                           {"origin", e.origin},
                           {"width", e.width},
                           {"seeded", e.seeded},
                           {"in_default_set", e.in_default_set},
                           {"test_vectors_pass", vectors_pass(e)},
                           {"counts_bytes", counts_bytes(e, bits)},
                           {"list_line", list_line(e, width)}});
    const json document = {{"bits", bits}, {"entries", entries}};
    // Indent -1 keeps it on one line; invalid UTF-8 is replaced, where the default handler would
    // throw.
    return document.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}
