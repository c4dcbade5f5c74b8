#pragma once
// One program per data folder: the first process to start on a folder holds it for as long as it
// runs, and a later one asks that process to come forward instead of writing the same store.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "util/result.h"

namespace vorna {

// The hold on a data folder, released when dropped or when the process ends in any way.
class FolderClaim {
 public:
  FolderClaim(int lock_fd, std::filesystem::path root);
  ~FolderClaim();
  FolderClaim(const FolderClaim&) = delete;
  FolderClaim& operator=(const FolderClaim&) = delete;

  // Calls `on_raise` on a thread of its own each time a later start on the same folder asks for
  // the running program; it answers whether the program came forward (a program on its way out
  // does not, and the later start waits for the folder instead). False when the calls cannot be
  // received (the claim itself still holds).
  bool listen_for_later_starts(std::function<bool()> on_raise);

  struct Listener;

 private:
  int lock_fd_;
  std::filesystem::path root_;
  std::shared_ptr<Listener> listener_;
};

enum class ClaimOutcome { Claimed, HeldElsewhere };

struct ClaimResult {
  ClaimOutcome outcome = ClaimOutcome::HeldElsewhere;
  std::unique_ptr<FolderClaim> claim;  // set when Claimed
};

// Takes the folder `root` (created when missing) for this process, waiting up to `wait` for a
// process that holds it to let go: one that is ending releases it as it goes. A message when the
// folder cannot be made or its lock file opened.
Result<ClaimResult> claim_data_folder(const std::filesystem::path& root, std::chrono::milliseconds wait);

// Asks the program holding `root` to bring its window forward; true once it has been told.
bool ask_holder_to_come_forward(const std::filesystem::path& root);

inline constexpr const char* kFolderInUse =
    "Vorna Desktop is already running with this data folder, so this copy did not start";

}  // namespace vorna
