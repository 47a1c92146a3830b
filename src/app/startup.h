// UI thread only. The start-up and shutdown sequences as lists of named steps.
//
// Start-up runs its steps in order under one error trap: a step that fails
// (returns false with *error) shows the error's description in a message box
// and ends start-up there; a step that returns false with no error ends
// start-up quietly. What earlier steps did stays. An exception out of a
// library a step calls counts as that step's failure.
// Shutdown runs every step in order; a failing step is logged and shown, and
// the later steps still run, so that one unwritable file does not cost the
// others.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui_services.h"

namespace quillon::app {

struct Step {
  std::string name;
  // True: go on with the next step. False: end the sequence here, as a
  // failure when *error is set, quietly otherwise.
  std::function<bool(std::string* error)> run;
};

struct StartupOutcome {
  int steps_run = 0;    // steps that ran to their end
  int ended_at = 0;     // 1-based number of the last step that ran (0: none)
  bool failed = false;  // a step failed
  std::string error;
};

StartupOutcome RunStartup(const std::vector<Step>& steps, platform::MessageSink& messages);
void RunShutdown(const std::vector<Step>& steps, platform::MessageSink& messages);

}  // namespace quillon::app
