#include "shown_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Text that is UTF-8 and has no control character, kept as it is.
const char* const printable[] = {
    "",
    "a8",
    "plain ASCII, with 'quotes', \"quotes\" and a \\ backslash",
    "\xc3\xa9t\xc3\xa9",  // été
    "\xe2\x82\xac",       // the euro sign, three bytes
    "\xf0\x9f\x98\x80",   // an emoji, four bytes
    "\xc2\xa0",           // U+00A0, the first character after the C1 controls
    "\xed\x9f\xbf",       // U+D7FF, the last before the surrogates
    "\xf4\x8f\xbf\xbf",   // U+10FFFF, the last code point
    "already \\x0a shown",
};

// Text with what must be escaped, and how it is shown.
const struct {
    std::string given;
    std::string shown;
} escaped[] = {
    {"a\nb", "a\\x0ab"},
    {"tab\there", "tab\\x09here"},
    {"\r", "\\x0d"},
    {std::string(1, '\0'), "\\x00"},
    {"\x1b[31mred", "\\x1b[31mred"},  // a terminal's escape sequence
    {"del\x7f", "del\\x7f"},
    {"a8\xff", "a8\\xff"},
    {"\xc2\x85", "\\xc2\\x85"},  // U+0085, a C1 control (next line)
    {"\xc2\x9b"
     "31m",
     "\\xc2\\x9b31m"},                             // U+009B, the C1 escape of terminals
    {"\xc0\xaf", "\\xc0\\xaf"},                    // an overlong '/'
    {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},           // another
    {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
    {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
    {"\xf5\x80", "\\xf5\\x80"},
    {"cut \xe2\x82", "cut \\xe2\\x82"},                                 // a character cut short
    {"\x80 alone", "\\x80 alone"},                                      // a continuation byte alone
    {"\xe2\x82\xac\xff\xe2\x82\xac", "\xe2\x82\xac\\xff\xe2\x82\xac"},  // a bad byte between good ones
};

// The word as the shell reads it, from a script that prints it whole.
std::string read_back(const char* shell, const std::string& word)
{
    char path[] = "/tmp/shown_text_testXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "(no script)";
    close(fd);
    std::ofstream(path) << "printf '%s' " << word << "\n";
    std::string out;
    if (FILE* p = popen((std::string(shell) + " " + path).c_str(), "r")) {
        char buf[256];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    unlink(path);
    return out;
}

}  // namespace

TEST(ShownText, KeepsPrintableUtf8AsItIs)
{
    for (const char* s : printable) EXPECT_EQ(shown(s), s);
}

TEST(ShownText, EscapesControlsAndWhatIsNotUtf8)
{
    for (const auto& c : escaped) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(shown(c.given), c.shown);
        // Shown text is shown again as it is: a line escaped twice reads the same.
        EXPECT_EQ(shown(c.shown), c.shown);
    }
}

// Each word, printed by bash from a script, gives back the bytes it was
// made of; a word with nothing to escape reads the same in sh, and one with
// something to escape is itself printable.
TEST(ShownText, AShellWordReadsBackAsTheSameBytes)
{
    std::vector<std::string> words(std::begin(printable), std::end(printable));
    for (const auto& c : escaped) words.push_back(c.given);
    words.insert(
        words.end(),
        {"it's", "a b", "$HOME", "`id`", "$(id)", "a;b",  "a|b", "a&b", "<x>",         "*", "?",
         "[a]",  "~",   "#x",    "!x",   "{a,b}", "a\\b", "'",   "\\",  "--level=0.5", "-", "a\nit's $HOME \\"});
    for (const std::string& w : words) {
        if (w.find('\0') != std::string::npos) continue;  // no argument holds one
        const std::string word = shell_word(w);
        SCOPED_TRACE(word);
        EXPECT_EQ(read_back("bash", word), w);
        if (shown(w) == w) EXPECT_EQ(read_back("sh", word), w);
        else EXPECT_EQ(shown(word), word);
    }
    EXPECT_EQ(shell_word("a8"), "a8");
    EXPECT_EQ(shell_word("a8\xff"), "$'a8\\xff'");
    EXPECT_EQ(shell_word(""), "''");
}
