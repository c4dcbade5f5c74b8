#pragma once
// The bodies of the backup commands; each runs wholly on one blocking-pool thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup_format.h"
#include "db/db_state.h"
#include "util/json.h"
#include "util/result.h"

namespace vorna {

struct CreatedBackup {
  std::string path;
  uint64_t bytes = 0;
};

struct CreateTuning {
  // How long the snapshot copy goes on without gaining ground (a store that stays locked by
  // another connection, or a copy sent back to its start) before it gives up.
  std::chrono::milliseconds busy_limit{60000};
  // Runs after every step of the copy that has not finished it: lets a test write between steps.
  std::function<void()> between_steps;
};

Result<CreatedBackup> backup_create_body(const std::filesystem::path& data_dir, const std::string& dir,
                                         const std::string& passphrase, const std::string& name,
                                         const std::string& key,
                                         const std::optional<std::string>& store_name,
                                         const CreateTuning& tuning = {});

// Answers the restored database's key as 64 lower-case hexadecimal characters.
Result<std::string> backup_restore_body(const std::filesystem::path& data_dir, const DbState& state,
                                        const std::string& path, const std::string& passphrase,
                                        const std::string& name);

struct BackupListEntry {
  std::string path;
  std::string createdAt;
  uint64_t bytes = 0;
};
Result<std::vector<BackupListEntry>> backup_list_body(const std::string& dir);

struct BackupSummary {
  std::string createdAt;
  std::string appVersion;
  std::optional<std::string> storeName;
};
Result<BackupSummary> backup_inspect_body(const std::string& path);

Status backup_delete_body(const std::string& path);

// Whether backups can be written into a folder, found by making and removing a file there.
// `problem` is empty when they can; else "missing", "not_a_folder", "read_only", "denied", "full"
// or "other", with the system's own words in `detail`.
struct FolderCheck {
  std::string problem;
  std::string detail;
};
FolderCheck probe_folder(const std::string& folder);
Result<FolderCheck> backup_folder_check_body(const std::string& dir);
Json to_json(const FolderCheck& c);

// Removes F, then F-wal, F-shm and F-journal; every failure is ignored.
void remove_with_side_files(const std::string& file);
void remove_side_files(const std::string& file);

Json to_json(const CreatedBackup& c);
Json to_json(const BackupSummary& s);
Json to_json(const std::vector<BackupListEntry>& list);

}  // namespace vorna
