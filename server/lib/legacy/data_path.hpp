#pragma once
// Where a data file that a client names lies on the server: only under the data directory.

#include <filesystem>
#include <optional>
#include <string>

namespace net {

// The client's path, relative to data_dir (empty: the working directory) or absolute, with every
// symbolic link and ".." resolved; nullopt when it does not exist or lies outside data_dir.
std::optional<std::filesystem::path> resolve_data_path(const std::string& data_dir, const std::string& client_path);

}  // namespace net
