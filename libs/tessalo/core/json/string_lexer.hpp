#pragma once
// The lexer of JSON strings: the one place that knows the string grammar (short escapes,
// "\u" escapes and their surrogate pairs, raw UTF-8, raw control characters).
//
// Three parsers read strings through it: the strict reader of this module (whole texts),
// and the two rollout parsers (a whole line, and a line fed in pieces). It takes the bytes
// after the opening quote, a piece at a time if need be (a piece may end anywhere, inside
// an escape or a UTF-8 sequence), hands the decoded text to a sink in chunks that end on a
// whole character, and stops after the closing quote or at the first fault. A fault is
// reported as a kind with two offsets; each parser words it in its own established texts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "tessalo/core/utf8/utf8.hpp"

namespace json {

/// Bytes that end the fast path inside a string: '"', '\\', controls and non-ASCII.
inline constexpr std::array<bool, 256> STRING_SPECIAL = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    for (int c = 0x80; c < 0x100; ++c) t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

/// True when some byte of the eight in `w` is special (see STRING_SPECIAL).
inline bool word_has_special(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const std::uint64_t quote = w ^ (ones * '"');
    const std::uint64_t slash = w ^ (ones * '\\');
    const std::uint64_t zero_quote = (quote - ones) & ~quote;
    const std::uint64_t zero_slash = (slash - ones) & ~slash;
    const std::uint64_t below_space = (w - ones * 0x20) & ~w;
    return ((zero_quote | zero_slash | below_space) & highs) != 0 || (w & highs) != 0;
}

/// True for the bytes that end a string's plain text whatever came before: '"', '\\' and
/// controls (non-ASCII bytes of text already checked are plain).
inline bool is_delimiter(char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }

/// True when some byte of the eight in `w` is a delimiter (see is_delimiter).
inline bool word_has_delimiter(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const std::uint64_t quote = w ^ (ones * '"');
    const std::uint64_t slash = w ^ (ones * '\\');
    return (((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((w - ones * 0x20) & ~w)) & highs;
}

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// The index of the first of the 4 bytes at `p` that is not a hex digit, 4 when all are.
inline int hex_fault(const char* p) {
    for (int i = 0; i < 4; ++i) {
        if (hex_value(p[i]) < 0) return i;
    }
    return 4;
}

/// The value of the 4 hex digits at `p` (bounds checked by the caller), -1 when one is not.
inline int hex4(const char* p) {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
        const int h = hex_value(p[i]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

/// The byte after a backslash that makes a one-character escape, and what it stands for
/// (0 when it is none; "\\u" is handled apart).
inline char short_escape(char e) {
    switch (e) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return 0;
    }
}

/// The UTF-16 surrogates a "\u" escape may hold: a leading one must be followed by a trailing one.
inline bool is_lead_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool is_trail_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
/// The code point a leading and a trailing surrogate stand for together.
inline char32_t surrogate_pair(int high, int low) {
    return 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
}

inline bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/// What is wrong with a string. The surrogate faults are told apart finely because the
/// parsers word them differently (see `StringError`).
enum class StringFault : std::uint8_t {
    unterminated,     ///< the text ends before the closing quote
    control,          ///< a raw byte below 0x20
    bad_escape,       ///< a backslash before a byte that starts no escape, or "\u" with a non-hex digit
    cut_escape,       ///< the text ends inside an escape (after the backslash, or inside "\uXXXX")
    lone_trailing,    ///< a trailing surrogate (\uDC00..\uDFFF) with no leading one before it
    lead_unfollowed,  ///< a leading surrogate not followed by "\u"
    cut_pair,         ///< the text ends inside the "\uXXXX" that follows a leading surrogate
    lead_unpaired,    ///< a leading surrogate followed by an escape that is no trailing surrogate
    bad_utf8,         ///< raw bytes that are no well-formed UTF-8 (a sequence the text's end cuts included)
};

/// A fault and where it lies, as offsets of the input (the pieces counted from the first).
struct StringError {
    StringFault fault = StringFault::unterminated;
    /// The offending byte, or the escape at fault: its backslash; for the faults of a
    /// leading surrogate, where the escape that must follow it begins; for a lone trailing
    /// surrogate, the byte after its escape.
    std::uint64_t at = 0;
    /// How far a reader taking one byte at a time had got when it saw the fault: past an
    /// escape's letter or bad hex digit, past the 4 digits of a surrogate at fault (both
    /// escapes' for an unpaired one); the offending byte for a raw byte; the end at the end.
    std::uint64_t reached = 0;
};

/// A sink for callers that only validate: the decoded text is not even formed.
struct DiscardText {
    void operator()(std::string_view) const {}
};

class StringLexer {
public:
    enum class Step : std::uint8_t {
        more,    ///< the piece is used up inside the string
        closed,  ///< the closing quote was passed
        failed,  ///< a fault (see `error`)
    };

    /// Reads the string's bytes from `p` to `end`, where `begin` is the piece's first byte
    /// and `base` its offset in the whole input. `p` is left after the closing quote, at
    /// `end`, or at the fault. `sink(std::string_view)` gets the decoded text. `Checked`:
    /// the bytes were read before and found valid, so non-ASCII bytes are not decoded again
    /// (only a character that the piece's end cuts is held back).
    template <bool Checked, class Sink>
    Step feed(const char*& p, const char* end, const char* begin, std::uint64_t base, Sink&& sink);

    /// The input ends here (the string did not close): the fault that says so.
    [[nodiscard]] StringError finish(std::uint64_t end_offset) const;

    [[nodiscard]] const StringError& error() const { return m_error; }
    /// True once a backslash escape was read.
    [[nodiscard]] bool escaped() const { return m_escaped; }

private:
    enum class State : std::uint8_t { text, escape, hex, pair, utf8 };

    Step fail(StringFault fault, std::uint64_t at, std::uint64_t reached) {
        m_error = {fault, at, reached};
        return Step::failed;
    }
    template <class Sink>
    static void emit_code_point(char32_t cp, Sink& sink) {
        if constexpr (!std::is_same_v<std::remove_cvref_t<Sink>, DiscardText>) {
            std::string text;
            utf8::append(text, cp);
            sink(std::string_view(text));
        }
    }
    std::string_view pending() const { return {m_pending, m_pending_len}; }

    template <class Sink>
    Step escape_whole(const char*& p, const char* end, std::uint64_t at, Sink& sink);
    template <class Sink>
    Step resume(const char*& p, const char* end, Sink& sink);

    State m_state = State::text;
    bool m_escaped = false;
    std::uint8_t m_pending_len = 0;
    char m_pending[6] = {};  ///< the bytes so far of an escape or UTF-8 sequence a piece cut
    int m_high = 0;          ///< a leading surrogate waiting for its trailing one
    std::uint64_t m_escape_at = 0;  ///< where the cut escape or UTF-8 sequence began
    StringError m_error;
};

/// Reads one escape whose bytes all lie in this piece (`p` at its backslash, `at` its
/// offset); anything the piece's end cuts is left to `resume`.
template <class Sink>
StringLexer::Step StringLexer::escape_whole(const char*& p, const char* end, std::uint64_t at, Sink& sink) {
    const char e = p[1];
    if (e != 'u') {
        const char decoded = short_escape(e);
        if (decoded == 0) return fail(StringFault::bad_escape, at, at + 2);
        sink(std::string_view(&decoded, 1));
        p += 2;
        return Step::more;
    }
    const int cp = hex4(p + 2);
    if (cp < 0) return fail(StringFault::bad_escape, at, at + 3 + static_cast<unsigned>(hex_fault(p + 2)));
    if (is_trail_surrogate(cp)) return fail(StringFault::lone_trailing, at + 6, at + 6);
    if (!is_lead_surrogate(cp)) {
        p += 6;
        emit_code_point(static_cast<char32_t>(cp), sink);
        return Step::more;
    }
    const char* low = p + 6;
    const auto left = end - low;
    if ((left >= 1 && low[0] != '\\') || (left >= 2 && low[1] != 'u')) {
        return fail(StringFault::lead_unfollowed, at + 6, at + 6);
    }
    if (left < 6) {
        // The escape that must follow is cut: gathered from the next pieces.
        m_escape_at = at;
        m_high = cp;
        m_pending_len = static_cast<std::uint8_t>(left);
        std::memcpy(m_pending, low, static_cast<std::size_t>(left));
        m_state = State::pair;
        p = end;
        return Step::more;
    }
    const int second = hex4(low + 2);
    if (second < 0) return fail(StringFault::bad_escape, at + 6, at + 9 + static_cast<unsigned>(hex_fault(low + 2)));
    if (!is_trail_surrogate(second)) return fail(StringFault::lead_unpaired, at + 6, at + 12);
    p += 12;
    emit_code_point(surrogate_pair(cp, second), sink);
    return Step::more;
}

/// Goes on with an escape or UTF-8 sequence that the last piece cut, a byte at a time.
template <class Sink>
StringLexer::Step StringLexer::resume(const char*& p, const char* end, Sink& sink) {
    const std::uint64_t at = m_escape_at;
    switch (m_state) {
        case State::text: return Step::more;
        case State::escape: {
            const char e = *p;
            if (e == 'u') {
                m_pending_len = 0;
                m_state = State::hex;
                ++p;
                return Step::more;
            }
            const char decoded = short_escape(e);
            if (decoded == 0) return fail(StringFault::bad_escape, at, at + 2);
            sink(std::string_view(&decoded, 1));
            m_state = State::text;
            ++p;
            return Step::more;
        }
        case State::hex: {
            // Four bytes are taken whatever they are: with fewer left the string ended too
            // early, with four that are not hex digits the escape is invalid.
            while (p < end && m_pending_len < 4) m_pending[m_pending_len++] = *p++;
            if (m_pending_len < 4) return Step::more;
            const int cp = hex4(m_pending);
            if (cp < 0) return fail(StringFault::bad_escape, at, at + 3 + static_cast<unsigned>(hex_fault(m_pending)));
            if (is_trail_surrogate(cp)) return fail(StringFault::lone_trailing, at + 6, at + 6);
            if (is_lead_surrogate(cp)) {
                m_high = cp;
                m_pending_len = 0;
                m_state = State::pair;
                return Step::more;
            }
            emit_code_point(static_cast<char32_t>(cp), sink);
            m_state = State::text;
            return Step::more;
        }
        case State::pair: {
            // "\uXXXX" with a trailing surrogate must follow at once.
            while (p < end && m_pending_len < 6) {
                const std::size_t i = m_pending_len;
                if ((i == 0 && *p != '\\') || (i == 1 && *p != 'u')) {
                    return fail(StringFault::lead_unfollowed, at + 6, at + 6);
                }
                m_pending[m_pending_len++] = *p++;
            }
            if (m_pending_len < 6) return Step::more;
            const int second = hex4(m_pending + 2);
            if (second < 0) {
                return fail(StringFault::bad_escape, at + 6, at + 9 + static_cast<unsigned>(hex_fault(m_pending + 2)));
            }
            if (!is_trail_surrogate(second)) return fail(StringFault::lead_unpaired, at + 6, at + 12);
            emit_code_point(surrogate_pair(m_high, second), sink);
            m_state = State::text;
            return Step::more;
        }
        case State::utf8: {
            while (p < end && utf8::complete_prefix(pending()) < m_pending_len && m_pending_len < 4) {
                m_pending[m_pending_len++] = *p++;
            }
            if (utf8::complete_prefix(pending()) < m_pending_len && m_pending_len < 4) return Step::more;
            const auto d = utf8::decode_one(pending());
            if (!d || d->len != m_pending_len) return fail(StringFault::bad_utf8, at, at);
            sink(pending());
            m_state = State::text;
            return Step::more;
        }
    }
    return Step::more;
}

template <bool Checked, class Sink>
StringLexer::Step StringLexer::feed(const char*& pos, const char* end, const char* begin, std::uint64_t base,
                                    Sink&& sink) {
    // The cursor is a local so that it stays in a register through the byte loops.
    const char* p = pos;
    bool escaped = false;
    auto leave = [&](Step s) {
        pos = p;
        m_escaped |= escaped;
        return s;
    };
    auto off = [&](const char* q) { return base + static_cast<std::uint64_t>(q - begin); };
    for (;;) {
        // First what a piece's end cut, a byte at a time.
        while (m_state != State::text) {
            if (p >= end) return leave(Step::more);
            const char* q = p;
            const Step s = resume(q, end, sink);
            p = q;
            if (s != Step::more) return leave(s);
        }
        for (;;) {
            // Plain bytes are handed over as they stand, in one run up to the next delimiter.
            const char* run = p;
            if constexpr (Checked) {
                while (end - p >= 8) {
                    std::uint64_t w;
                    std::memcpy(&w, p, 8);
                    if (word_has_delimiter(w)) break;
                    p += 8;
                }
                while (p < end && !is_delimiter(*p)) ++p;
                if (p >= end) {
                    const std::string_view tail(run, static_cast<std::size_t>(p - run));
                    const std::size_t cut = utf8::complete_prefix(tail);
                    if (cut > 0) sink(tail.substr(0, cut));
                    if (cut < tail.size()) {
                        m_escape_at = off(run + cut);
                        m_pending_len = static_cast<std::uint8_t>(tail.size() - cut);
                        std::memcpy(m_pending, tail.data() + cut, m_pending_len);
                        m_state = State::utf8;
                    }
                    return leave(Step::more);
                }
            } else {
                for (;;) {
                    while (end - p >= 8) {
                        std::uint64_t w;
                        std::memcpy(&w, p, 8);
                        if (word_has_special(w)) break;
                        p += 8;
                    }
                    while (p < end && !STRING_SPECIAL[static_cast<unsigned char>(*p)]) ++p;
                    if (p >= end || static_cast<unsigned char>(*p) < 0x80) break;
                    const std::string_view rest(p, static_cast<std::size_t>(end - p));
                    const auto d = utf8::decode_one(rest);
                    if (!d) {
                        if (utf8::complete_prefix(rest) == 0) break;  // cut by the piece's end
                        if (p > run) sink(std::string_view(run, static_cast<std::size_t>(p - run)));
                        return leave(fail(StringFault::bad_utf8, off(p), off(p)));
                    }
                    p += d->len;
                }
            }
            if (p > run) sink(std::string_view(run, static_cast<std::size_t>(p - run)));
            if (p >= end) return leave(Step::more);
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                ++p;
                return leave(Step::closed);
            }
            if (c == '\\') {
                escaped = true;
                if (end - p >= 6 || (end - p >= 2 && p[1] != 'u')) {
                    const char* q = p;
                    const Step s = escape_whole(q, end, off(p), sink);
                    p = q;
                    if (s != Step::more) return leave(s);
                    continue;  // at the end when the piece's end cut a surrogate pair
                }
                m_escape_at = off(p);
                m_state = State::escape;
                ++p;
                break;
            }
            if (c < 0x20) return leave(fail(StringFault::control, off(p), off(p)));
            // A UTF-8 sequence the piece's end cut: gathered from the next pieces.
            m_escape_at = off(p);
            m_pending_len = static_cast<std::uint8_t>(end - p);
            std::memcpy(m_pending, p, m_pending_len);
            m_state = State::utf8;
            p = end;
            return leave(Step::more);
        }
    }
}

inline StringError StringLexer::finish(std::uint64_t end_offset) const {
    const std::uint64_t at = m_escape_at;
    switch (m_state) {
        case State::text: return {StringFault::unterminated, end_offset, end_offset};
        case State::escape: return {StringFault::cut_escape, at, at + 1};
        case State::hex: return {StringFault::cut_escape, at, at + 2};
        case State::pair:
            if (m_pending_len >= 2) return {StringFault::cut_pair, at + 6, at + 8};
            return {StringFault::lead_unfollowed, at + 6, at + 6};
        case State::utf8: return {StringFault::bad_utf8, at, at};
    }
    return {StringFault::unterminated, end_offset, end_offset};
}

/// Appends the decoded form of a string's raw text (between its quotes) that the lexer
/// accepted to `out`. It trusts the text: escapes are not checked again.
inline void decode_string(std::string_view raw, std::string& out) {
    out.reserve(out.size() + raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::size_t slash = raw.find('\\', i);
        if (slash == std::string_view::npos) {
            out.append(raw.substr(i));
            return;
        }
        out.append(raw.substr(i, slash - i));
        const char e = raw[slash + 1];
        i = slash + 2;
        if (e != 'u') {
            out += short_escape(e);
            continue;
        }
        const int unit = hex4(raw.data() + i);
        i += 4;
        if (is_lead_surrogate(unit)) {
            const int low = hex4(raw.data() + i + 2);
            i += 6;
            utf8::append(out, surrogate_pair(unit, low));
        } else {
            utf8::append(out, static_cast<char32_t>(unit));
        }
    }
}

}  // namespace json
