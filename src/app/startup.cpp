#include "app/startup.h"

#include <exception>

#include "platform/log.h"

namespace quillon::app {

StartupOutcome RunStartup(const std::vector<Step>& steps, platform::MessageSink& messages) {
  StartupOutcome outcome;
  for (size_t i = 0; i < steps.size(); ++i) {
    outcome.ended_at = static_cast<int>(i) + 1;
    try {
      platform::LogDebug("start-up step " + std::to_string(i + 1) + ": " + steps[i].name);
      bool go_on = !steps[i].run || steps[i].run();
      ++outcome.steps_run;
      if (!go_on) break;
    } catch (const std::exception& e) {
      outcome.failed = true;
      outcome.error = e.what();
      messages.MsgBox(e.what());
      break;
    }
  }
  return outcome;
}

void RunShutdown(const std::vector<Step>& steps, platform::MessageSink& messages) {
  for (const auto& step : steps) {
    try {
      if (step.run && !step.run()) break;
    } catch (const std::exception& e) {
      platform::LogError("shutdown step " + step.name + " failed: " + e.what());
      messages.MsgBox(e.what());
    }
  }
}

}  // namespace quillon::app
