// libFuzzer target for the square and limit readers. An input is split at its
// first NUL, as a command line splits into arguments: the bytes before it are
// one argument and the bytes after it (up to any further NUL) another. Each
// argument goes to both readers from a heap block of exactly its length and
// NUL, so that AddressSanitizer sees any read past its end, and every answer
// is held against the model.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "argument_model.h"
#include "driver.h"

namespace {

void check(std::string_view text)
{
    const std::unique_ptr<char[]> arg(new char[text.size() + 1]);
    std::memcpy(arg.get(), text.data(), text.size());
    arg[text.size()] = '\0';
    const int square = parse_square(arg.get());
    const int64_t limit = parse_limit(arg.get());
    if (square != model_square(text) || limit != model_limit(text)) {
        std::fprintf(stderr, "argument of %zu bytes: square %d (model %d), limit %lld (model %lld)\n", text.size(),
                     square, model_square(text), static_cast<long long>(limit),
                     static_cast<long long>(model_limit(text)));
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t cut = all.find('\0');
    check(all.substr(0, cut));
    if (cut != std::string_view::npos) {
        const std::string_view rest = all.substr(cut + 1);
        check(rest.substr(0, rest.find('\0')));
    }
    return 0;
}
