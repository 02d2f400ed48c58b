#include "internal/skillfs/skillfs.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <system_error>

namespace zarn::skillfs {
namespace {

std::mutex g_mu;
std::string g_mounted;

std::string ExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

}  // namespace

namespace internal {

std::string RootFrom(std::string_view env_root, std::string_view exe_path, std::string_view cwd) {
  if (!env_root.empty()) return std::string(env_root);
  if (exe_path.empty()) {
    std::cerr << "zarncli: 无法定位可执行文件路径,skill 目录可能找不到;可设 ZARNCLI_SKILLS_ROOT 指定 <pkg>\n";
    return ".";
  }
  std::filesystem::path p(exe_path);
  if (p.is_relative()) p = std::filesystem::path(cwd) / p.lexically_normal();
  std::error_code ec;
  auto resolved = std::filesystem::canonical(p, ec);
  if (!ec) p = resolved;
  return p.parent_path().parent_path().string();
}

}  // namespace internal

std::string Root() {
  const char* env = std::getenv("ZARNCLI_SKILLS_ROOT");
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return internal::RootFrom(env ? env : "", ExecutablePath(), ec ? "" : cwd.string());
}

void Mount(std::string root) {
  std::lock_guard lock(g_mu);
  g_mounted = std::move(root);
}

std::string Mounted() {
  std::lock_guard lock(g_mu);
  return g_mounted;
}

}  // namespace zarn::skillfs
