// UI thread only. The two ways application code talks to the user without
// blocking: message boxes and file dialogs. The app implements them on top of
// the page; tests implement them with recorders.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quillon::platform {

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Shows a message box with one OK button, titled "Quillon". Never blocks:
  // the caller goes on (or ends) as its own rules say.
  virtual void MsgBox(const std::string& text) = 0;
};

struct DialogRequest {
  std::string kind;  // "open", "save" or "folder"
  std::string title;
  // Pairs of description and patterns, e.g. {"Play list (*.m3u)", "*.m3u"};
  // several patterns are separated by ";".
  std::vector<std::pair<std::string, std::string>> filter;
  std::string dir;        // starting folder
  std::string file_name;  // initial file name (save)
  std::string default_ext;
  // save: whether a name typed without an extension gets the filter's.
  bool add_extension = true;
  bool multiple = false;  // open: the user may pick several files
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Asks the user; `done` runs later on the UI thread with the chosen full
  // paths, or with an empty vector when the user cancels. Only one dialog is
  // pending at a time: asking while one is pending cancels the older one.
  virtual void Ask(DialogRequest request,
                   std::function<void(std::vector<std::string> paths)> done) = 0;
};

}  // namespace quillon::platform
