// The password dialogue's two ends: where its keys come from and where its
// texts go.
#pragma once

#include <string_view>

namespace platform {

// Returns 0, or -1 when there is no controlling terminal. Moves the
// dialogue's keyboard and screen to the controlling terminal: standard
// input carries the data, of which no byte may be taken as a key.
int move_dialogue_to_terminal();

// Returns 0, or -1 when the prompt could not all be written. Writes it where
// the person typing sees it: on the terminal the keys come from, or where
// messages go. Should the dialogue be stopped and go on later, the prompt
// is written again.
int write_prompt(std::string_view text);

// Returns as write_prompt does. Writes another text of the dialogue (not a
// prompt) in the same place.
int write_dialogue(std::string_view text);

}  // namespace platform
