#include "playlist/prepared_entry.h"

#include "media/cls_id3.h"
#include "media/text_encoding.h"
#include "platform/folder_listing.h"
#include "playlist/list_file.h"

namespace quillon::playlist {
namespace {

std::string JoinFolder(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

PreparedEntry PrepareEntry(const std::string& path, platform::Env& env) {
  PreparedEntry entry{path, "", ""};
  media::clsID3 id3(env);
  if (!id3.SetFileName(path, &entry.error)) return entry;
  const media::TagText tag = id3.LastRead();
  const std::string& title = tag.title;
  const std::string& artist = tag.artist;
  if (title.empty()) {
    entry.label = media::ValidUtf8(LastPathPart(path));
  } else {
    entry.label = (artist.empty() ? std::string("Artist") : artist) + " - " + title;
  }
  return entry;
}

bool FolderEntries(const std::string& folder, std::vector<std::string>* paths, std::string* error) {
  std::vector<platform::FolderEntry> top;
  if (!platform::ListFolder(folder, kAddFolderPatterns, &top, error)) return false;
  paths->clear();
  std::vector<std::string> subfolders;
  for (const auto& entry : top) {
    if (entry.is_dir) {
      subfolders.push_back(JoinFolder(folder, entry.name));
    } else {
      paths->push_back(JoinFolder(folder, entry.name));
    }
  }
  for (const std::string& sub : subfolders) {
    std::vector<platform::FolderEntry> inner;
    // A subfolder that cannot be read adds nothing, as an empty one.
    if (!platform::ListFolder(sub, kAddFolderPatterns, &inner, nullptr)) continue;
    for (const auto& entry : inner) {
      if (!entry.is_dir) paths->push_back(JoinFolder(sub, entry.name));
    }
  }
  return true;
}

}  // namespace quillon::playlist
