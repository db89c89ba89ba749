#include "server/lib/legacy/data_path.hpp"

#include <algorithm>
#include <system_error>

namespace net {

namespace fs = std::filesystem;

std::optional<fs::path> resolve_data_path(const std::string& data_dir, const std::string& client_path) {
    if (client_path.empty() || client_path.find('\0') != std::string::npos) return std::nullopt;
    std::error_code error;
    const fs::path base = fs::canonical(data_dir.empty() ? fs::current_path(error) : fs::path(data_dir), error);
    if (error) return std::nullopt;
    // An absolute client path replaces the base here and must then canonicalise back inside it.
    const fs::path file = fs::canonical(base / fs::path(client_path), error);
    if (error) return std::nullopt;
    const auto [in_base, in_file] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
    if (in_base != base.end() || in_file == file.end()) return std::nullopt;
    return file;
}

}  // namespace net
