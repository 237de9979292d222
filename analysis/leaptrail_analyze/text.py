"""How this command shows numbers and quotes a line of its input."""

import unicodedata


def group(n):
    """Whole number with comma groups, as Leaptrail prints its figures."""
    return "{:,}".format(int(n))


# A line is quoted in an error message up to this many characters.
QUOTE_UP_TO = 200


def quoted(text):
    """A line as an error message quotes it: whole if short, else its
    beginning and its length."""
    if len(text) <= QUOTE_UP_TO:
        return repr(text)
    return "%r... (%s characters)" % (text[:QUOTE_UP_TO], group(len(text)))


def control_character(text):
    """The first control character in text, or None."""
    for ch in text:
        if unicodedata.category(ch) == "Cc":
            return ch
    return None
