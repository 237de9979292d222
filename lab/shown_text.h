// Text that came from outside (arguments, file names, what the system says
// of them) as the lab shows it again.
#pragma once

#include <string>
#include <string_view>

// s with every control character (U+0000 to U+001F, U+007F to U+009F) and
// every byte that is not part of UTF-8 written as \xHH, each of its bytes in
// two lower-case hex digits: a line that shows it stays one line, and JSON
// can hold it. Text already shown comes back the same.
std::string shown(std::string_view s);

// s as one word of a shell command that bash reads back as the same bytes:
// bare when it has nothing the shell would take apart, in '...' when it has
// (as any POSIX shell reads it too), and in bash's $'...' when it has what
// shown() escapes.
std::string shell_word(std::string_view s);
