#include "tests/common/tar_archive.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tests/common/temp_dir.h"

extern char** environ;

namespace zarn::testutil {
namespace {

constexpr const char* kScript = R"PY(
import json, sys, tarfile, io
types = {"file": tarfile.REGTYPE, "dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE,
         "link": tarfile.LNKTYPE, "fifo": tarfile.FIFOTYPE, "nul": tarfile.AREGTYPE}
for job in json.load(open(sys.argv[1], encoding="utf-8")):
  fmt = {"pax": tarfile.PAX_FORMAT, "gnu": tarfile.GNU_FORMAT, "ustar": tarfile.USTAR_FORMAT}[job["format"]]
  kw = {"format": fmt}
  if job["global_header"]:
    kw["pax_headers"] = {"comment": "release build"}
  with tarfile.open(job["out"], "w:gz" if job["gzip"] else "w", **kw) as t:
    for e in job["entries"]:
        ti = tarfile.TarInfo(e["name"])
        ti.type = types[e["type"]]
        ti.mode = 0o755 if e["type"] == "dir" else 0o644
        ti.linkname = e["linkname"]
        data = e["data"].encode("utf-8")
        if ti.type in (tarfile.REGTYPE, tarfile.AREGTYPE):
            ti.size = len(data)
            t.addfile(ti, io.BytesIO(data))
        else:
            t.addfile(ti)
)PY";

void MakeTars(const std::vector<std::string>& paths, const std::vector<TarLayout>& layouts) {
  nlohmann::json jobs = nlohmann::json::array();
  for (size_t i = 0; i < layouts.size(); ++i) {
    const TarLayout& layout = layouts[i];
    nlohmann::json j = {
        {"out", paths[i]}, {"format", layout.format}, {"gzip", layout.gzip}, {"global_header", layout.global_header}};
    j["entries"] = nlohmann::json::array();
    for (const auto& e : layout.entries) {
      j["entries"].push_back({{"name", e.name}, {"data", e.data}, {"type", e.type}, {"linkname", e.linkname}});
    }
    jobs.push_back(std::move(j));
  }
  TempDir work("zarn-tar-jobs-");
  std::string jobs_path = work.WriteFile("jobs.json", jobs.dump());
  std::string script_path = work.WriteFile("make.py", kScript);
  std::vector<std::string> args = {"python3", script_path, jobs_path};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start python3");
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid python3 failed");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("python3 tarfile failed");
}

}  // namespace

void MakeTar(const std::string& path, const TarLayout& layout) { MakeTars({path}, {layout}); }

std::string TarBytes(const TarLayout& layout) { return TarBytesMany({layout})[0]; }

std::vector<std::string> TarBytesMany(const std::vector<TarLayout>& layouts) {
  TempDir work("zarn-tar-out-");
  std::vector<std::string> paths;
  for (size_t i = 0; i < layouts.size(); ++i) paths.push_back(work.Join(std::to_string(i) + ".tar"));
  MakeTars(paths, layouts);
  std::vector<std::string> out;
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

}  // namespace zarn::testutil
