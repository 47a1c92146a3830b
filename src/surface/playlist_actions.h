// UI thread only. The playlist operations the movie's commands call (the
// playlist panel implements them).
#pragma once

namespace quillon::surface {

class PlaylistActions {
 public:
  virtual ~PlaylistActions() = default;

  // Selects deck 1 or 2 and shows its play list; false (nothing changes) for
  // any other number.
  virtual bool FL_SELECT(int deck) = 0;
};

}  // namespace quillon::surface
