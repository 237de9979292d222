// The hashes a run can put through the tours: built in, from libraries, or
// loaded from a user's shared object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The C signature of every hash the lab calls, and of a plugin's symbol.
using hash_fn = uint32_t (*)(const void* key, size_t length);

// How a run computes an entry: FNV1A_Velmora and CRC32 over the tour text
// resume from the first changed block or word; every other one is called on
// the whole key.
enum class hash_form { velmora, crc32, whole };

struct test_vector {
    std::string input;
    uint32_t expected;
};

struct hash_entry {
    std::string name;
    std::string origin;  // where the code comes from, with its version
    hash_form form = hash_form::whole;
    hash_fn fn = nullptr;
    std::vector<test_vector> vectors;  // published values
    bool by_default = false;
};

// Every built-in entry, in the order --list shows them.
const std::vector<hash_entry>& catalog();

// The entry of that name, or nullptr.
const hash_entry* find_hash(const std::string& name);

// The names of the default set, comma-separated.
std::string default_names();

// Whether every published vector of the entry gives its value on this build.
bool vectors_pass(const hash_entry& e);

// Loads FILE.so[:SYMBOL] (the symbol defaults to "hash"), at most 64 of
// them; on failure returns false with the reason (dlerror's text, or why the
// symbol is no function: data, say) in error. From the first load on, a
// fault while a plugin runs leaves a line on standard error that names it (a
// fault elsewhere, one that names every plugin loaded), and an exit called
// in a plugin ends the run with status 70 after such a line.
bool load_plugin(const std::string& given, hash_entry& out, std::string& error);
