"""The members of a JSON document that may stop anywhere, and the check
that what stops is the beginning of a JSON value."""

import json
import re

from ..runs import InputError


class _Cut(Exception):
    """The text stops before the JSON value is whole."""


# The lab's JSON nests four deep; far deeper is no lab output, and would
# only exhaust the decoder's stack.
JSON_DEPTH = 64

_JSON_NUMBER = re.compile(
    r"-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?")
# the beginning of a number, cut off anywhere
_JSON_NUMBER_START = re.compile(
    r"-|-?(0|[1-9][0-9]*)(\.[0-9]*)?"
    r"|-?(0|[1-9][0-9]*)(\.[0-9]+)?[eE][+-]?[0-9]*")
_JSON_STRING = re.compile(
    r'"(?:[^"\\\x00-\x1f]|\\(?:["\\/bfnrt]|u[0-9a-fA-F]{4}))*"')


def _json_value_prefix(text, pos):
    """Is text[pos:] the beginning of one JSON value, cut off by the end of
    the text?  Raises InputError for a value nested deeper than JSON_DEPTH.
    A small scanner of JSON's grammar, without recursion."""
    end = len(text)
    stack = []          # "{" or "[" of each open container
    expect = "value"    # value, key, colon, comma_or_close, value_or_close,
    #                     key_or_close
    i = pos
    while True:
        while i < end and text[i] in " \t\r\n":
            i += 1
        if i == end:
            return True
        ch = text[i]
        if expect in ("value", "value_or_close"):
            if expect == "value_or_close" and ch == "]":
                stack.pop()
                i += 1
                expect = "comma_or_close" if stack else "done"
            elif ch in "{[":
                stack.append(ch)
                if len(stack) > JSON_DEPTH:
                    raise InputError("not valid lab JSON: nested more than "
                                     "%d deep" % JSON_DEPTH)
                i += 1
                expect = "key_or_close" if ch == "{" else "value_or_close"
            else:
                answer, i = _past_scalar(text, i)
                if answer is not None:
                    return answer
                expect = "comma_or_close" if stack else "done"
        elif expect in ("key", "key_or_close"):
            if expect == "key_or_close" and ch == "}":
                stack.pop()
                i += 1
                expect = "comma_or_close" if stack else "done"
            elif ch == '"':
                answer, i = _past_scalar(text, i)
                if answer is not None:
                    return answer
                expect = "colon"
            else:
                return False
        elif expect == "colon":
            if ch != ":":
                return False
            i += 1
            expect = "value"
        elif expect == "comma_or_close":
            top = stack[-1]
            if ch == ",":
                i += 1
                expect = "key" if top == "{" else "value"
            elif ch == ("}" if top == "{" else "]"):
                stack.pop()
                i += 1
                expect = "comma_or_close" if stack else "done"
            else:
                return False
        else:  # a complete value, and more after it
            return False


def _past_scalar(text, i):
    """Past the scalar at text[i]: (None, where it ends), or the answer of
    the whole prefix where it settles it: False for a malformed scalar,
    True for one the end of the text cuts off."""
    token = _json_scalar_end(text, i)
    if token is None:
        return False, i
    if token == len(text):
        return True, i
    return None, token


def _json_scalar_end(text, i):
    """Where the string, number or literal at i ends; len(text) if the text
    stops inside it (so it may be cut), None if it cannot be one."""
    end = len(text)
    ch = text[i]
    if ch == '"':
        whole = _JSON_STRING.match(text, i)
        if whole:
            return whole.end()
        # cut inside the string: no closing quote, nothing malformed
        j = i + 1
        while j < end:
            c = text[j]
            if c == '"' or c < " ":
                return None
            j += 2 if c == "\\" else 1
        return end
    for literal in ("true", "false", "null"):
        if text.startswith(literal, i):
            return i + len(literal)
        if literal.startswith(text[i:]):
            return end
    if _JSON_NUMBER_START.fullmatch(text, i):
        return end  # "-", "1", "1.", "2e+" at the very end may go on
    number = _JSON_NUMBER.match(text, i)
    if number and number.end() > i:
        return number.end()
    return None


def json_prefix(text):
    """The members of the JSON object in `text`, which may stop anywhere.

    The lab flushes its JSON after every report, so a run killed, or an
    output cut off, leaves the beginning of a document.  Every whole member
    is kept, and of a list the whole elements.  Returns (members, cut):
    cut is None for a whole document, else (member, whole elements, inside
    one) where the text stops.  Raises InputError for text that is not
    JSON, short of being cut off.
    """
    decoder = json.JSONDecoder()
    space = re.compile(r"\s*")

    def skip(pos):
        return space.match(text, pos).end()

    def expect(pos, chars):
        pos = skip(pos)
        if pos == len(text):
            raise _Cut()
        if text[pos] not in chars:
            raise InputError("not valid JSON: expected %s at char %d"
                             % (" or ".join(repr(c) for c in chars), pos))
        return text[pos], pos + 1

    def value(pos):
        try:
            return decoder.raw_decode(text, pos)
        except RecursionError:
            raise InputError("not valid lab JSON: nested more than %d deep"
                             % JSON_DEPTH) from None
        except ValueError as e:
            # A value the end of the text cuts off is a whole JSON text's
            # beginning; anything else is broken.
            if _json_value_prefix(text, pos):
                raise _Cut() from None
            raise InputError("not valid JSON: %s" % e) from None

    members = {}
    where = None
    try:
        _, pos = expect(0, "{")
        pos = skip(pos)
        closed = text.startswith("}", pos)
        pos += closed
        while not closed:
            where = (None, 0, False)
            key, pos = value(skip(pos))
            if not isinstance(key, str):
                raise InputError("not valid JSON: a member name that is not "
                                 "a string")
            _, pos = expect(pos, ":")
            pos = skip(pos)
            if text.startswith("[", pos):
                items = members[key] = []
                pos = skip(pos + 1)
                done = text.startswith("]", pos)
                pos += done
                while not done:
                    where = (key, len(items), skip(pos) < len(text))
                    item, pos = value(skip(pos))
                    items.append(item)
                    where = (key, len(items), False)
                    mark, pos = expect(pos, ",]")
                    done = mark == "]"
            else:
                where = (key, 0, skip(pos) < len(text))
                members[key], pos = value(pos)
            where = (None, 0, False)
            mark, pos = expect(pos, ",}")
            closed = mark == "}"
    except _Cut:
        return members, where
    if text[pos:].strip():
        raise InputError("not valid JSON: text after the document at char %d"
                         % skip(pos))
    return members, None
