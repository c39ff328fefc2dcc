// The merge check: generated user files and profile texts (each table in any form, comments
// after values, key lines inside multi-line strings), steered by the input's bytes,
// merged through A→B→A→B→A as the relay writes merge them, each with the base the live
// writer stores; then the user edits the live file and A is written again and again, then
// B and A: the user's edit stays through all of them.

#include <optional>
#include <string>
#include <vector>

#include "fuzz/checks.hpp"
#include "support/config_forms.hpp"
#include "tessalo/core/relay_config/live_merge.hpp"

namespace fuzz_checks {

std::string relay_merge(std::string_view input) {
    namespace forms = testsupport::forms;
    forms::Choices choices(0, input);
    // Half the inputs also write comments after root values, the provider table in each of
    // its forms and multi-line strings holding key lines.
    const bool shaped = choices.chance(2);
    forms::Case c = forms::make_case(choices, shaped ? forms::MeaningShapes::all() : forms::MeaningShapes{});
    if (!toml_edit::validate(c.user_text) || !toml_edit::validate(c.a_text) || !toml_edit::validate(c.b_text))
        return "the generator wrote a text that does not parse:\n" + c.user_text + "\n--\n" + c.a_text + "\n--\n" + c.b_text;
    std::string live = c.user_text;
    // The bases the live writer keeps: each profile's, and the home's.
    relay_config::LiveBases bases;
    std::vector<std::string> texts;
    for (const std::string to : {"a", "b", "a", "b", "a"}) {
        relay_config::MergeNotes notes;
        auto merged = relay_config::merge_live_entries_for_profile(to == "a" ? c.a_text : c.b_text, live, bases, to,
                                                                   std::nullopt, {}, &notes);
        if (!merged) return "the merge into " + to + " failed at " + notes.mismatch + "\nlive:\n" + live;
        if (auto wrong = forms::check_written(*merged, c, to); !wrong.empty())
            return "after the merge into " + to + ": " + wrong + "\nlive:\n" + live + "\nmerged:\n" + *merged;
        live = *merged;
        texts.push_back(*merged);
    }
    if (texts[3] != texts[1] || texts[4] != texts[2])
        return "the second cycle wrote other bytes than the first:\n" + texts[1] + "\n--\n" + texts[3] + "\n--\n" +
               texts[2] + "\n--\n" + texts[4];
    // Repeated identical writes with the user's edits between them.
    live = forms::user_edit(live, c, "a", choices);
    if (!toml_edit::validate(live)) return "the user's edit wrote a text that does not parse:\n" + live;
    for (const std::string to : {"a", "a", "a", "b", "a"}) {
        relay_config::MergeNotes notes;
        auto merged = relay_config::merge_live_entries_for_profile(to == "a" ? c.a_text : c.b_text, live, bases, to,
                                                                   std::nullopt, {}, &notes);
        if (!merged) return "the merge into " + to + " after the user's edit failed at " + notes.mismatch + "\nlive:\n" + live;
        if (auto wrong = forms::check_written(*merged, c, to); !wrong.empty())
            return "after the user's edit, the merge into " + to + ": " + wrong + "\nlive:\n" + live + "\nmerged:\n" + *merged +
                   "\nbase:\n" + bases.profiles[to];
        live = *merged;
    }
    return {};
}

}  // namespace fuzz_checks
