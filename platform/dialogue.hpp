// The password dialogue's two ends: where its keys come from and where its
// texts go.
#pragma once

#include <string_view>

namespace platform {

// From now on keys come from the controlling terminal, and the dialogue's
// texts go to it: standard input carries the data, of which no byte may be
// taken as a key. Returns 0, or -1 when there is no controlling terminal.
int take_keys_from_terminal();

// Writes a prompt where the person typing sees it: on the terminal the keys
// come from, or where messages go. Should the dialogue be stopped and go on
// later, the prompt is written again. Returns 0, or -1 when it could not
// all be written.
int write_prompt(std::string_view text);

// Writes another text of the dialogue (not a prompt) in the same place.
int write_dialogue(std::string_view text);

}  // namespace platform
