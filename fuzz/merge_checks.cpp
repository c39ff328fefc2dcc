// The merge check: generated user files and profile texts (each table in any form, comments
// after values, key lines inside multi-line strings, comment lines at the end, no final
// newline, CRLF), steered by the input's bytes, written as the relay switch writes them: a
// switch away from a profile back-fills its text from the live file, and the profile
// switched to is merged in against its own base. A→B→A→B→A: from the first cycle on, every
// switch to a profile writes the same bytes. Then the user edits the live file, A is
// written again and again, then B and A (both back-filled with the edit); then the user sets
// the edit back to the profile's own value or removes it, and four more switches follow:
// the user's latest change stays at every step. No write mixes CRLF and bare LF in a file
// that did not.

#include <optional>
#include <string>
#include <vector>

#include "fuzz/checks.hpp"
#include "support/config_forms.hpp"
#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/relay_config/live_form.hpp"
#include "tessalo/core/relay_config/live_merge.hpp"

namespace fuzz_checks {
namespace {

namespace forms = testsupport::forms;

bool mixes_line_endings(std::string_view text) {
    bool crlf = false, lf = false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') (i > 0 && text[i - 1] == '\r' ? crlf : lf) = true;
    return crlf && lf;
}

// One Codex home and the two profiles, written as the live writer writes them.
class Home {
public:
    explicit Home(forms::Case& c) : m_case(c), m_live(c.user_text) {}

    const std::string& live() const { return m_live; }
    void edited(std::string text) { m_live = std::move(text); }

    // A write of `to`: a switch when another profile is live (which takes the live file as
    // its text first, use_common_config being off), an apply when `to` is. Empty when the
    // written text passes the checks, else what went wrong.
    std::string write(const std::string& to, std::string_view step) {
        std::optional<std::string> backfilled;
        if (m_active && *m_active != to) {
            // The back-fill: the live file with a final newline, in the live file's line endings.
            text_of(*m_active) = relay_config::keep_line_endings(m_live.ends_with('\n') ? m_live : m_live + "\n", m_live);
            backfilled = m_active;
        }
        relay_config::MergeNotes notes;
        auto merged = relay_config::merge_live_entries_for_profile(text_of(to), m_live, m_bases, to, backfilled, {}, &notes);
        if (!merged) return std::string(step) + ": the merge into " + to + " failed at " + notes.mismatch + "\nlive:\n" + m_live;
        // What the live writer keeps of the live file's form besides the merge: its line
        // endings, its byte-order mark, and the ending of its last line.
        std::string written = config_text::end_as(
            relay_config::keep_byte_order_mark(relay_config::keep_line_endings(*merged, m_live), m_live), m_live);
        if (mixes_line_endings(written) && !mixes_line_endings(m_live))
            return std::string(step) + ", the write of " + to + ": CRLF and bare LF in one file\nlive:\n" + m_live +
                   "\nwritten:\n" + written;
        if (auto wrong = forms::check_written(written, m_case, to); !wrong.empty())
            return std::string(step) + ", the write of " + to + ": " + wrong + "\nlive:\n" + m_live + "\n" + to +
                   "'s text:\n" + text_of(to) + "\nwritten:\n" + written + "\nbase:\n" + m_bases.profiles[to];
        m_live = std::move(written);
        m_active = to;
        return {};
    }

private:
    std::string& text_of(const std::string& id) { return id == "a" ? m_case.a_text : m_case.b_text; }

    forms::Case& m_case;
    std::string m_live;
    relay_config::LiveBases m_bases;
    std::optional<std::string> m_active;
};

std::string cycle_differs(const std::vector<std::string>& texts, std::size_t from) {
    for (std::size_t i = from + 2; i < texts.size(); ++i)
        if (texts[i] != texts[i - 2])
            return "write " + std::to_string(i + 1) + " wrote other bytes than the same profile's write before:\n" +
                   texts[i - 2] + "\n--\n" + texts[i];
    return {};
}

}  // namespace

std::string relay_merge(std::string_view input) {
    forms::Choices choices(0, input);
    // Half the inputs also write comments after root values, the provider table in each of
    // its forms and multi-line strings holding key lines.
    const bool shaped = choices.chance(2);
    forms::Case c = forms::make_case(choices, shaped ? forms::MeaningShapes::all() : forms::MeaningShapes{});
    // Half end the texts as people leave them (drawn after the texts, which stay as they were).
    if (choices.chance(2)) forms::end_texts(c, choices);
    if (!toml_edit::validate(c.user_text) || !toml_edit::validate(c.a_text) || !toml_edit::validate(c.b_text))
        return "the generator wrote a text that does not parse:\n" + c.user_text + "\n--\n" + c.a_text + "\n--\n" + c.b_text;
    Home home(c);
    std::vector<std::string> texts;
    for (const std::string to : {"a", "b", "a", "b", "a"}) {
        if (auto wrong = home.write(to, "the first switches"); !wrong.empty()) return wrong;
        texts.push_back(home.live());
    }
    // From the first cycle on (write 2 is the first switch to B).
    if (auto wrong = cycle_differs(texts, 1); !wrong.empty()) return "the switches A→B→A→B→A: " + wrong;

    // Repeated identical writes with the user's edit between them, then B and A: both
    // profiles' back-fills take the edit.
    home.edited(forms::user_edit(home.live(), c, "a", choices));
    if (!toml_edit::validate(home.live())) return "the user's edit wrote a text that does not parse:\n" + home.live();
    for (const std::string to : {"a", "a", "a", "b", "a"})
        if (auto wrong = home.write(to, "after the user's edit"); !wrong.empty()) return wrong;

    // The edit set back or removed, under A or under B, then four switches.
    const std::string under = choices.chance(2) ? "a" : "b";
    const std::string other = under == "a" ? "b" : "a";
    if (under == "b")
        if (auto wrong = home.write("b", "after the user's edit"); !wrong.empty()) return wrong;
    home.edited(forms::user_set_back(home.live(), c, under, choices));
    if (!toml_edit::validate(home.live())) return "the user's set-back wrote a text that does not parse:\n" + home.live();
    texts.clear();
    for (const std::string& to : {other, under, other, under}) {
        if (auto wrong = home.write(to, "after the user set the edit back under " + under); !wrong.empty()) return wrong;
        texts.push_back(home.live());
    }
    if (auto wrong = cycle_differs(texts, 0); !wrong.empty()) return "the switches after the set-back: " + wrong;
    return {};
}

}  // namespace fuzz_checks
