#include "fuzz/session_meta_splice_check.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessalo/base/cat.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/data/provider_sync/provider_sync.hpp"
#include "tessalo/data/provider_sync/provider_sync_detail.hpp"

namespace fuzz_checks {

namespace {

using provider_sync::detail::LineInfo;
using provider_sync::detail::LinePlan;
using provider_sync::detail::MetaSplicer;
using tessalo::cat;

constexpr std::string_view TARGET = "t";

// The flags byte.
constexpr unsigned PROVIDER_MODE = 3;     // 0 none, 1 another one, 2 the target, 3 the members give its value
constexpr unsigned BOM = 1u << 2;         // a byte-order mark before the line
constexpr unsigned TYPE_LAST = 1u << 3;   // "type" after "payload"
constexpr unsigned PADDED = 1u << 4;      // also padded past the parse threshold
constexpr unsigned RAW = 1u << 5;         // the text is the whole line, no record around it
constexpr unsigned FROM_FILE = 1u << 6;   // also spliced from a file at an offset

std::string_view without_line_end(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

/// `content` (which starts at `base` in its file) with the plan's edits applied.
std::string applied(std::string_view content, const LinePlan& plan, std::uint64_t base) {
    std::string out;
    std::uint64_t at = 0;
    for (const auto& edit : plan.edits) {
        out.append(content.substr(at, edit.offset - base - at));
        out += edit.replacement;
        at = edit.offset - base + edit.length;
    }
    out.append(content.substr(at));
    return out;
}

/// Empty when the two plans are the same, `shift` bytes apart.
std::string compare_plans(const LinePlan& a, const LinePlan& b, std::uint64_t shift, std::string_view what) {
    if (a.info.session_meta != b.info.session_meta) return cat(what, ": the verdicts differ");
    if (a.info.provider != b.info.provider || a.info.id != b.info.id || a.info.cwd != b.info.cwd) {
        return cat(what, ": the members read differ");
    }
    if (a.edits.size() != b.edits.size()) return cat(what, ": the edit counts differ");
    for (std::size_t i = 0; i < a.edits.size(); ++i) {
        const auto& x = a.edits[i];
        const auto& y = b.edits[i];
        if (x.offset + shift != y.offset || x.length != y.length || x.replacement != y.replacement) {
            return cat(what, ": the edits differ");
        }
    }
    return {};
}

LinePlan splice_in_pieces(std::string_view content, std::size_t piece) {
    MetaSplicer splicer(TARGET, 0);
    for (std::size_t at = 0; at < content.size(); at += piece) {
        if (!splicer.feed(content.substr(at, piece))) break;
    }
    return splicer.finish();
}

/// `text` with every number outside strings turned into a string of its own text, so that
/// a number no double holds reads too (nlohmann refuses it as the strict reader does).
std::string numbers_as_text(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            std::size_t end = i + 1;
            while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            end = std::min(end + 1, text.size());
            out.append(text.substr(i, end - i));
            i = end;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i + 1;
            while (end < text.size() && std::string_view("0123456789.eE+-").find(text[end]) != std::string_view::npos) ++end;
            out += cat("\"#", text.substr(i, end - i), "\"");
            i = end;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

/// Whether a repeated key of the line lies where the splice looks: "type" or "payload" at
/// the top, "model_provider", "id" or "cwd" in the payload. Read with nlohmann's events.
struct WatchedRepeat : nlohmann::json_sax<json::Value> {
    struct Level {
        std::set<std::string> keys;
        bool payload = false;  // this object is the top-level payload
    };
    std::vector<Level> objects;
    int depth = 0;
    bool next_is_payload = false;
    bool found = false;

    bool key(string_t& k) override {
        auto& level = objects.back();
        if (!level.keys.insert(k).second) {
            if (depth == 1 && (k == "type" || k == "payload")) found = true;
            if (level.payload && (k == "model_provider" || k == "id" || k == "cwd")) found = true;
        }
        next_is_payload = depth == 1 && k == "payload";
        return true;
    }
    bool start_object(std::size_t) override {
        objects.push_back({{}, depth == 1 && next_is_payload});
        ++depth;
        next_is_payload = false;
        return true;
    }
    bool end_object() override {
        objects.pop_back();
        --depth;
        return true;
    }
    bool start_array(std::size_t) override {
        objects.push_back({});
        ++depth;
        next_is_payload = false;
        return true;
    }
    bool end_array() override { return end_object(); }
    bool value() {
        next_is_payload = false;
        return true;
    }
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

bool repeated_where_watched(std::string_view content) {
    WatchedRepeat events;
    const std::string text = numbers_as_text(content);
    (void)json::Value::sax_parse(text, &events);
    return events.found;
}

/// The splice's one edit changes the payload's provider value only, or adds the provider
/// right before the payload's closing brace.
std::string check_edit_place(std::string_view content, const LinePlan& plan) {
    if (plan.edits.size() != 1) return "a relabel is not one edit";
    const auto& edit = plan.edits[0];
    if (edit.offset + edit.length > content.size()) return "the edit runs past the line";
    std::string quoted;
    json::append_string(quoted, TARGET);
    const std::string_view before = content.substr(0, edit.offset);
    const std::size_t last = before.find_last_not_of(" \t\r\n");
    if (edit.length == 0) {
        if (content[edit.offset] != '}') return "the provider is added elsewhere than before a closing brace";
        const bool first = last != std::string_view::npos && before[last] == '{';
        if (edit.replacement != cat(first ? "" : ",", "\"model_provider\":", quoted)) return "the added member is wrong";
        return {};
    }
    if (edit.replacement != quoted) return "the provider value is replaced by something else";
    if (last == std::string_view::npos || before[last] != ':') return "the replaced bytes do not follow a colon";
    if (!nlohmann::json::accept(numbers_as_text(content.substr(edit.offset, edit.length)))) {
        return "the replaced bytes are not one whole JSON value";
    }
    return {};
}

/// The record read leniently (numbers compared by their text), for comparing meanings
/// where the strict reader cannot.
std::optional<json::Value> lenient(std::string_view text) {
    auto value = json::Value::parse(numbers_as_text(text), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::string check_line(std::string_view content, std::size_t piece, unsigned flags, std::size_t pad_at) {
    LineInfo whole_info;
    const std::optional<std::string> whole = provider_sync::detail::rewrite_line(content, TARGET, whole_info);
    const LinePlan splice = splice_in_pieces(content, content.size() + 1);

    // Fed in pieces, or read from a file at an offset, the splice plans the same edits.
    if (auto f = compare_plans(splice, splice_in_pieces(content, piece), 0, "fed in pieces"); !f.empty()) return f;
    if (flags & FROM_FILE) {
        tessalo::UniqueFd fd(::memfd_create("session-meta", 0));
        const std::string file = cat("x\n", content, "\n");
        if (fd.get() < 0 || ::write(fd.get(), file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
            return "cannot write the memory file";
        }
        auto from_file = provider_sync::detail::splice_from_file(fd.get(), 2, content.size(), TARGET, "rollout.jsonl");
        if (!from_file) return cat("splice_from_file: ", from_file.error().message());
        if (auto f = compare_plans(splice, *from_file, 2, "spliced from a file"); !f.empty()) return f;
    }

    // One verdict. A repeated key deeper than the members the splice looks at is refused by
    // the strict reader and passed over by the splice, as the splicer's contract states.
    if (whole_info.session_meta != splice.info.session_meta) {
        const auto strict = json::parse_strict(content);
        const bool repeated_deeper = !whole_info.session_meta && !strict &&
                                     strict.error().message().starts_with("duplicate field") &&
                                     !repeated_where_watched(content);
        if (!repeated_deeper) {
            return cat("the whole-line path says ", whole_info.session_meta ? "" : "not ",
                       "session_meta, the splice the opposite",
                       strict ? std::string() : cat(" (strict reader: ", strict.error().message(), ")"));
        }
    }

    if (pad_at != std::string_view::npos) {
        // Past the threshold, the run's own line planner splices the record as above.
        std::string pad = cat("\"pad\":\"", std::string(provider_sync::detail::PARSED_META, 'x'), "\",");
        std::string padded(content);
        padded.insert(pad_at, pad);
        const LinePlan planned = provider_sync::detail::plan_line(padded, 1000, TARGET);
        if (auto f = compare_plans(splice, planned, 1000 + (splice.edits.empty() || splice.edits[0].offset < pad_at ? 0 : pad.size()),
                                   "padded past the threshold");
            !f.empty()) {
            return f;
        }
    }

    if (!splice.edits.empty()) {
        if (!splice.info.session_meta) return "the splice edits a line that is no record";
        if (auto f = check_edit_place(content, splice); !f.empty()) return f;
        // Meaning: the record as it was, with the payload's provider set to the target.
        auto expected = lenient(content);
        auto got = lenient(applied(content, splice, 0));
        if (!expected || !got) return "the record or its splice does not read as JSON";
        (*expected)["payload"]["model_provider"] = std::string(TARGET);
        if (!provider_sync::json_equal(*expected, *got)) return "the splice means something other than a relabel";
    }
    if (!whole_info.session_meta || !splice.info.session_meta) return {};
    const auto fits = [](const std::optional<std::string>& text) {
        return !text || text->size() <= provider_sync::detail::MAX_META_TEXT;
    };
    if (fits(whole_info.id) && whole_info.id != splice.info.id) return "the paths read different ids";
    if (fits(whole_info.cwd) && whole_info.cwd != splice.info.cwd) return "the paths read different cwds";
    if (whole_info.provider.size() <= provider_sync::detail::MAX_META_TEXT && whole_info.provider != splice.info.provider) {
        return "the paths read different providers";
    }
    if (whole.has_value() != !splice.edits.empty()) {
        return cat("the whole-line path ", whole ? "relabels" : "keeps", " the record, the splice the opposite");
    }
    if (!whole) return {};

    const std::string spliced = applied(content, splice, 0);
    const auto strict = json::parse_strict(spliced);
    if (!strict && strict.error().message().starts_with("number out of range")) {
        if (*whole != spliced) return "a record no double holds is not relabelled byte for byte alike";
        return {};
    }
    if (!strict) return cat("the spliced record fails the strict reader: ", strict.error().message());
    const auto rewritten = json::parse_strict(*whole);
    if (!rewritten) return cat("the rewritten record fails the strict reader: ", rewritten.error().message());
    if (!provider_sync::json_equal(*strict, *rewritten)) return "the rewritten and spliced records mean different things";
    return {};
}

}  // namespace

std::string session_meta_splice(std::string_view input) {
    if (input.size() < 2) return {};
    const auto flags = static_cast<unsigned char>(input[0]);
    const std::size_t piece = 1 + static_cast<unsigned char>(input[1]) % 64;
    const std::string_view members = input.substr(2);

    std::string line;
    std::size_t pad_at = std::string_view::npos;
    if (flags & RAW) {
        line = members;
    } else {
        std::string payload = "{";
        switch (flags & PROVIDER_MODE) {
            case 1: payload += "\"model_provider\":\"openai\","; break;
            case 2: payload += "\"model_provider\":\"t\","; break;
            case 3: payload += "\"model_provider\":"; break;
            default: break;
        }
        payload += members;
        payload += "}";
        if (flags & BOM) line = "\xEF\xBB\xBF";
        pad_at = line.size() + 1;
        line += (flags & TYPE_LAST) ? cat("{\"payload\":", payload, ",\"type\":\"session_meta\"}")
                                    : cat("{\"type\":\"session_meta\",\"payload\":", payload, "}");
    }
    // The run splits lines at line feeds and leaves a carriage return before one out.
    const std::string_view content = without_line_end(std::string_view(line).substr(0, line.find('\n')));
    if (!(flags & PADDED) || pad_at > content.size()) pad_at = std::string_view::npos;
    return check_line(content, piece, flags, pad_at);
}

}  // namespace fuzz_checks
