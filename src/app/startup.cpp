#include "app/startup.h"

#include <exception>

#include "platform/log.h"

namespace quillon::app {
namespace {

// A step with no body (a hook whose subsystem is not built yet) goes on.
bool RunStep(const Step& step, std::string* error) {
  if (!step.run) return true;
  try {
    return step.run(error);
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

}  // namespace

StartupOutcome RunStartup(const std::vector<Step>& steps, platform::MessageSink& messages) {
  StartupOutcome outcome;
  for (size_t i = 0; i < steps.size(); ++i) {
    outcome.ended_at = static_cast<int>(i) + 1;
    platform::LogDebug("start-up step " + std::to_string(i + 1) + ": " + steps[i].name);
    std::string error;
    if (RunStep(steps[i], &error)) {
      ++outcome.steps_run;
      continue;
    }
    if (error.empty()) {
      ++outcome.steps_run;
      break;
    }
    outcome.failed = true;
    outcome.error = error;
    messages.MsgBox(error);
    break;
  }
  return outcome;
}

void RunShutdown(const std::vector<Step>& steps, platform::MessageSink& messages) {
  for (const auto& step : steps) {
    std::string error;
    if (RunStep(step, &error)) continue;
    if (error.empty()) break;
    platform::LogError("shutdown step " + step.name + " failed: " + error);
    messages.MsgBox(error);
  }
}

}  // namespace quillon::app
