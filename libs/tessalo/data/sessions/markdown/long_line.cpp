#include "tessalo/data/sessions/markdown/long_line.hpp"

#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include "tessalo/base/os_error.hpp"
#include "tessalo/data/sessions/markdown/markdown.hpp"
#include "tessalo/data/rollout/json_stream.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace sessions::markdown::long_line {

namespace {

constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kChanged = "rollout 文件在导出时被改动";

/// A short string value kept only as long as it can still equal a word looked for.
struct Word {
    static constexpr std::size_t CAP = 32;
    bool is_string = false;
    bool too_long = false;
    std::string text;

    void reset(bool string) {
        is_string = string;
        too_long = false;
        text.clear();
    }
    void add(std::string_view chunk) {
        if (too_long) return;
        if (text.size() + chunk.size() > CAP) {
            too_long = true;
            text.clear();
            return;
        }
        text.append(chunk);
    }
    [[nodiscard]] bool equals(std::string_view word) const { return is_string && !too_long && text == word; }
};

/// A string value kept trimmed of Unicode white space and only while short: enough for a
/// timestamp, whose trimmed form is at most a few dozen bytes when it parses at all.
struct TrimmedWord {
    static constexpr std::size_t CAP = 256;
    bool is_string = false;
    bool too_long = false;
    std::string core;     ///< from the first to the last non-white-space character so far
    std::string spaces;   ///< white space after `core`, kept while short
    bool many_spaces = false;

    void reset(bool string) {
        is_string = string;
        too_long = many_spaces = false;
        core.clear();
        spaces.clear();
    }
    void add(std::string_view chunk) {
        while (!chunk.empty() && !too_long) {
            const auto d = utf8::decode_one(chunk);
            const std::size_t len = d ? d->len : 1;  // chunks are decoded text: always whole characters
            const std::string_view ch = chunk.substr(0, len);
            chunk.remove_prefix(len);
            if (d && utf8::is_white_space(d->cp)) {
                if (core.empty()) continue;
                if (spaces.size() + len > CAP) {
                    many_spaces = true;
                } else {
                    spaces.append(ch);
                }
                continue;
            }
            if (spaces.empty() && len == 1 && ch[0] >= '0' && ch[0] <= '9' && in_long_fraction()) {
                continue;  // the digits of a fraction are dropped when shown: nine tell as much as more
            }
            if (many_spaces || core.size() + spaces.size() + len > CAP) {
                too_long = true;
                break;
            }
            core += spaces;
            spaces.clear();
            core.append(ch);
        }
    }

private:
    /// True when `core` reads "YYYY-MM-DDTHH:MM:SS." and nine or more digits.
    [[nodiscard]] bool in_long_fraction() const {
        if (core.size() < 29 || core[19] != '.') return false;
        return core.find_first_not_of("0123456789", 20) == std::string::npos;
    }
};

/// "\r\n" and a lone "\r" become "\n", across chunk boundaries.
class NewlineNormalizer {
public:
    std::string_view apply(std::string_view in) {
        if (!m_cr && in.find('\r') == std::string_view::npos) return in;
        m_out.clear();
        for (const char c : in) {
            if (m_cr && c == '\n') {
                m_cr = false;
                continue;
            }
            m_cr = c == '\r';
            m_out += m_cr ? '\n' : c;
        }
        return m_out;
    }

private:
    bool m_cr = false;
    std::string m_out;
};

/// Where a string's text starts and ends once trimmed, in bytes of its decoded (and, for a
/// message text, newline-normalised) form, with the raw string's place in the input.
struct TextSpan {
    bool is_string = false;
    bool normalize = false;
    std::uint64_t raw_begin = 0;  ///< the first byte after the opening quote
    std::uint64_t raw_end = 0;    ///< the closing quote
    std::uint64_t size = 0;
    std::uint64_t first_solid = kNone;  ///< first character that is not white space
    std::uint64_t end_solid = 0;        ///< end of the last one
    std::uint64_t first_not_lf = kNone; ///< first character that is not "\n"
    std::uint64_t end_not_lf = 0;
    std::string head;  ///< the first bytes from `first_solid` on
    NewlineNormalizer newlines;

    void reset(bool string, bool normalize_newlines, std::uint64_t at) {
        *this = TextSpan{};
        is_string = string;
        normalize = normalize_newlines;
        raw_begin = at + 1;
    }
    [[nodiscard]] bool blank() const { return first_solid == kNone; }

    void add(std::string_view chunk) {
        if (normalize) chunk = newlines.apply(chunk);
        // Forwards only until the first characters are known; backwards only to the last
        // character that is not white space: a long text is not walked character by character.
        for (std::size_t i = 0; i < chunk.size() && (first_solid == kNone || first_not_lf == kNone || head.size() < 5);) {
            const auto [space, len] = character(chunk, i);
            if (!space && first_solid == kNone) first_solid = size + i;
            if (chunk[i] != '\n' && first_not_lf == kNone) first_not_lf = size + i;
            if (first_solid != kNone && head.size() < 5) head.append(chunk.substr(i, std::min<std::size_t>(len, 5 - head.size())));
            i += len;
        }
        bool lf_end_found = false;
        for (std::size_t j = chunk.size(); j > 0;) {
            std::size_t i = j - 1;
            while (i > 0 && (static_cast<unsigned char>(chunk[i]) & 0xC0) == 0x80) --i;
            const bool space = character(chunk, i).first;
            if (!lf_end_found && chunk[i] != '\n') {
                end_not_lf = size + j;
                lf_end_found = true;
            }
            if (!space) {
                end_solid = size + j;
                break;
            }
            j = i;
        }
        size += chunk.size();
    }

private:
    /// Whether the character at `i` of decoded text is white space, and its length.
    static std::pair<bool, std::size_t> character(std::string_view text, std::size_t i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) return {b == ' ' || (b >= '\t' && b <= '\r'), 1};
        const auto d = utf8::decode_one(text.substr(i));
        if (!d) return {false, 1};
        return {utf8::is_white_space(d->cp), d->len};
    }
};

/// The place of a value: which member of which object, as far as the export cares.
enum class Role : std::uint8_t { other, record, payload, content, part };
enum class Key : std::uint8_t { other, type, timestamp, payload, role, content, text, image_url };
enum class Field : std::uint8_t { none, key, record_type, timestamp, payload_type, role, part_type, part_text, part_url };

Key key_of(const Word& word) {
    if (word.too_long) return Key::other;
    const std::string& k = word.text;
    if (k == "type") return Key::type;
    if (k == "timestamp") return Key::timestamp;
    if (k == "payload") return Key::payload;
    if (k == "role") return Key::role;
    if (k == "content") return Key::content;
    if (k == "text") return Key::text;
    if (k == "image_url") return Key::image_url;
    return Key::other;
}

/// One part of a content array once its object closed.
struct Part {
    bool shown = false;
    bool image = false;
    const TextSpan* text = nullptr;
    const TextSpan* url = nullptr;
};

/// Follows a record (or, on the second pass, a content array alone) through the parser's
/// events, keeping what `message_of` in the whole-line path looks at: the last value of
/// each member wins, a new "payload" or "content" starts over.
class Follower final : public rollout::JsonEvents {
public:
    explicit Follower(Role top) : m_top(top) {}
    /// The parser whose events arrive here (for their offsets).
    void attach(const rollout::JsonPushParser& parser) { m_parser = &parser; }

    std::function<void(const Part&)> on_part;

    void begin_container(bool object) override {
        const Role role = value_starts(object ? Kind::object : Kind::array);
        m_stack.push_back({role, Key::other});
    }
    void end_container(bool) override {
        const Frame frame = m_stack.back();
        m_stack.pop_back();
        if (frame.role == Role::content) {
            content_end = m_parser->offset() + 1;
        } else if (frame.role == Role::part) {
            close_part();
        }
    }
    void begin_string(bool key) override {
        if (key) {
            m_word_key.reset(true);
            m_field = Field::key;
            return;
        }
        value_starts(Kind::string);
    }
    void string_chunk(std::string_view decoded) override {
        switch (m_field) {
            case Field::none: break;
            case Field::key: m_word_key.add(decoded); break;
            case Field::record_type: record_type.add(decoded); break;
            case Field::timestamp: timestamp.add(decoded); break;
            case Field::payload_type: payload_type.add(decoded); break;
            case Field::role: role.add(decoded); break;
            case Field::part_type: m_part_type.add(decoded); break;
            case Field::part_text: m_text.add(decoded); break;
            case Field::part_url: m_url.add(decoded); break;
        }
    }
    void end_string() override {
        if (m_field == Field::key) {
            m_stack.back().key = key_of(m_word_key);
        } else if (m_field == Field::part_text) {
            m_text.raw_end = m_parser->offset();
        } else if (m_field == Field::part_url) {
            m_url.raw_end = m_parser->offset();
        }
        m_field = Field::none;
    }
    void scalar() override { value_starts(Kind::scalar); }

    Word record_type;
    TrimmedWord timestamp;
    bool payload_is_object = false;
    Word payload_type;
    Word role;
    bool content_is_array = false;
    std::uint64_t content_begin = 0;
    std::uint64_t content_end = 0;
    std::size_t shown = 0;

private:
    enum class Kind : std::uint8_t { object, array, string, scalar };
    struct Frame {
        Role role;
        Key key;
    };

    /// A value begins: sets what its string (if it is one) feeds and returns the role of
    /// the container (if it is one).
    Role value_starts(Kind kind) {
        const bool string = kind == Kind::string;
        const std::uint64_t at = m_parser->offset();
        m_field = Field::none;
        if (m_stack.empty()) return kind == Kind::object && m_top == Role::record   ? Role::record
                                    : kind == Kind::array && m_top == Role::content ? Role::content
                                                                                    : Role::other;
        const Frame& parent = m_stack.back();
        switch (parent.role) {
            case Role::record:
                if (parent.key == Key::type) {
                    record_type.reset(string);
                    m_field = Field::record_type;
                } else if (parent.key == Key::timestamp) {
                    timestamp.reset(string);
                    m_field = Field::timestamp;
                } else if (parent.key == Key::payload) {
                    payload_is_object = kind == Kind::object;
                    payload_type.reset(false);
                    role.reset(false);
                    content_is_array = false;
                    shown = 0;
                    if (payload_is_object) return Role::payload;
                }
                break;
            case Role::payload:
                if (parent.key == Key::type) {
                    payload_type.reset(string);
                    m_field = Field::payload_type;
                } else if (parent.key == Key::role) {
                    role.reset(string);
                    m_field = Field::role;
                } else if (parent.key == Key::content) {
                    content_is_array = kind == Kind::array;
                    shown = 0;
                    if (content_is_array) {
                        content_begin = at;
                        return Role::content;
                    }
                }
                break;
            case Role::content:
                if (kind == Kind::object) {
                    m_part_type.reset(false);
                    m_text.reset(false, true, at);
                    m_url.reset(false, false, at);
                    return Role::part;
                }
                break;
            case Role::part:
                if (parent.key == Key::type) {
                    m_part_type.reset(string);
                    m_field = Field::part_type;
                } else if (parent.key == Key::text) {
                    m_text.reset(string, true, at);
                    m_field = Field::part_text;
                } else if (parent.key == Key::image_url) {
                    m_url.reset(string, false, at);
                    m_field = Field::part_url;
                }
                break;
            case Role::other: break;
        }
        if (!string) m_field = Field::none;
        return Role::other;
    }

    void close_part() {
        Part part;
        if (m_part_type.equals("input_text") || m_part_type.equals("output_text")) {
            part.shown = m_text.is_string && !m_text.blank();
        } else if (m_part_type.equals("input_image")) {
            part.shown = true;
            part.image = true;
        }
        if (!part.shown) return;
        ++shown;
        part.text = &m_text;
        part.url = &m_url;
        if (on_part) on_part(part);
    }

    Role m_top;
    const rollout::JsonPushParser* m_parser = nullptr;
    std::vector<Frame> m_stack;
    Field m_field = Field::none;
    Word m_word_key;
    Word m_part_type;
    TextSpan m_text;
    TextSpan m_url;
};

/// Tells whether a line is blank (only Unicode white space) and whether it is UTF-8, fed
/// in pieces that may cut a character.
class LineCheck {
public:
    void add(std::string_view bytes) {
        if (!m_valid) return;
        if (!m_carry.empty()) {
            // The carried character ends within the next (at most three) bytes.
            std::string head = m_carry;
            head.append(bytes.substr(0, std::min<std::size_t>(3, bytes.size())));
            const std::size_t cut = utf8::complete_prefix(head);
            if (cut <= m_carry.size() && cut < head.size()) {
                m_carry = std::move(head);  // still cut: the piece was shorter than the rest of it
                return;
            }
            check(std::string_view(head).substr(0, cut));
            bytes.remove_prefix(cut - m_carry.size());
            m_carry.clear();
        }
        const std::size_t cut = utf8::complete_prefix(bytes);
        m_carry.assign(bytes.substr(cut));
        check(bytes.substr(0, cut));
    }
    /// The line ended: false when a character was cut at its end.
    void finish() {
        if (!m_carry.empty()) m_valid = false;
    }
    [[nodiscard]] bool valid() const { return m_valid; }
    [[nodiscard]] bool blank() const { return m_valid && m_blank; }

private:
    void check(std::string_view text) {
        if (!utf8::is_valid(text)) {
            m_valid = false;
            return;
        }
        if (m_blank && !utf8::is_blank(text)) m_blank = false;
    }

    std::string m_carry;
    bool m_valid = true;
    bool m_blank = true;
};

/// Reads `[begin, end)` of `fd` in pieces of `piece` bytes into `take`.
tessalo::Result<void> read_range(int fd, std::uint64_t begin, std::uint64_t end, std::size_t piece,
                                 const std::function<bool(std::string_view)>& take) {
    std::vector<char> buf(std::min<std::uint64_t>(piece, end - begin));
    for (std::uint64_t at = begin; at < end;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), end - at));
        const ssize_t n = ::pread(fd, buf.data(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return tessalo::fail(tessalo::os_error_text(errno));
        if (n == 0) return tessalo::fail(std::string(kChanged));  // the file shrank since the first pass
        if (!take(std::string_view(buf.data(), static_cast<std::size_t>(n)))) return tessalo::fail(std::string(kChanged));
        at += static_cast<std::uint64_t>(n);
    }
    return {};
}

/// Decodes the JSON string whose raw text lies at `[begin, end)` of `fd` and hands over the
/// bytes of its decoded form between `from` and `to`.
class Window final : public rollout::JsonEvents {
public:
    Window(bool normalize, std::uint64_t from, std::uint64_t to,
           const std::function<tessalo::Result<void>(std::string_view)>& write)
        : m_normalize(normalize), m_from(from), m_to(to), m_write(write) {}

    void begin_container(bool) override {}
    void end_container(bool) override {}
    void begin_string(bool) override {}
    void end_string() override {}
    void scalar() override {}
    void string_chunk(std::string_view decoded) override {
        if (m_normalize) decoded = m_newlines.apply(decoded);
        const std::uint64_t start = m_pos;
        m_pos += decoded.size();
        if (!m_result || m_pos <= m_from || start >= m_to) return;
        const std::uint64_t a = std::max(start, m_from);
        const std::uint64_t b = std::min(m_pos, m_to);
        m_result = m_write(decoded.substr(static_cast<std::size_t>(a - start), static_cast<std::size_t>(b - a)));
    }
    tessalo::Result<void>& result() { return m_result; }

private:
    bool m_normalize;
    std::uint64_t m_from;
    std::uint64_t m_to;
    std::uint64_t m_pos = 0;
    NewlineNormalizer m_newlines;
    const std::function<tessalo::Result<void>(std::string_view)>& m_write;
    tessalo::Result<void> m_result;
};

tessalo::Result<void> write_decoded(int fd, std::uint64_t base, const TextSpan& span, bool normalize,
                                    std::uint64_t from, std::uint64_t to, std::size_t piece,
                                    const std::function<tessalo::Result<void>(std::string_view)>& write) {
    if (from >= to) return {};
    Window window(normalize, from, to, write);
    rollout::JsonPushParser parser(window, true);
    parser.feed("\"");
    TESSALO_TRY(read_range(fd, base + span.raw_begin, base + span.raw_end, piece, [&](std::string_view bytes) {
        return parser.feed(bytes) && window.result().has_value();
    }));
    TESSALO_TRY(std::move(window.result()));
    if (!parser.feed("\"") || !parser.finish()) return tessalo::fail(std::string(kChanged));
    return {};
}

}  // namespace

struct FirstPass::State {
    State() { follower.attach(parser); }
    Follower follower{Role::record};
    rollout::JsonPushParser parser{follower};
    LineCheck check;
};

FirstPass::FirstPass() : m_state(std::make_unique<State>()) {}
FirstPass::~FirstPass() = default;

void FirstPass::feed(std::string_view bytes) {
    m_state->check.add(bytes);
    // After a parse error only the UTF-8 check still needs the bytes.
    if (!m_state->parser.failed()) m_state->parser.feed(bytes);
}

Verdict FirstPass::finish() {
    Verdict v;
    State& s = *m_state;
    s.check.finish();
    const bool parsed = !s.parser.failed() && s.parser.finish();
    if (s.check.blank()) return v;
    if (!parsed) {
        v.kind = Verdict::Kind::invalid;
        v.invalid_utf8 = !s.check.valid();
        v.error = s.parser.error();
        return v;
    }
    const Follower& f = s.follower;
    if (!f.record_type.equals("response_item") || !f.payload_is_object || !f.payload_type.equals("message")) return v;
    if (f.role.equals("assistant")) {
        v.role_label = "Assistant";
    } else if (f.role.equals("user")) {
        v.role_label = "User";
    } else {
        return v;
    }
    if (!f.content_is_array || f.shown == 0) return v;
    v.kind = Verdict::Kind::message;
    if (f.timestamp.is_string && !f.timestamp.too_long && !f.timestamp.core.empty()) {
        v.timestamp = format_timestamp(f.timestamp.core);
    }
    v.content_begin = f.content_begin;
    v.content_end = f.content_end;
    v.shown_parts = f.shown;
    return v;
}

tessalo::Result<void> write_content(int fd, std::uint64_t begin, std::uint64_t end, std::size_t shown_parts,
                                    std::size_t piece, const std::function<tessalo::Result<void>(std::string_view)>& write) {
    Follower follower(Role::content);
    rollout::JsonPushParser parser(follower, true);
    follower.attach(parser);
    tessalo::Result<void> result;
    std::size_t index = 0;
    follower.on_part = [&](const Part& part) {
        if (!result) return;
        // Parts are joined by a blank line; the whole text loses its outer white space, each
        // inner part only its outer line feeds.
        const bool first = index == 0;
        const bool last = index + 1 == shown_parts;
        ++index;
        if (!first) {
            if (result = write("\n\n"); !result) return;
        }
        if (part.image) {
            if (result = write("> Image attachment"); !result) return;
            const TextSpan& url = *part.url;
            if (!url.is_string || url.blank() || url.head == "data:") return;
            if (result = write("\n[Image link](<"); !result) return;
            result = write_decoded(fd, begin, url, false, url.first_solid, url.end_solid, piece, write);
            if (result) result = write(">)");
            return;
        }
        const TextSpan& text = *part.text;
        result = write_decoded(fd, begin, text, true, first ? text.first_solid : text.first_not_lf,
                               last ? text.end_solid : text.end_not_lf, piece, write);
    };
    TESSALO_TRY(read_range(fd, begin, end, piece, [&](std::string_view bytes) { return parser.feed(bytes) && result.has_value(); }));
    TESSALO_TRY(std::move(result));
    if (!parser.finish() || index != shown_parts) return tessalo::fail(std::string(kChanged));
    return {};
}

}  // namespace sessions::markdown::long_line
