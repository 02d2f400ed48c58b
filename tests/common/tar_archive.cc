/*
 * Turns layouts into tar archives by describing them as JSON jobs, which an embedded Python script
 * carries out in one child process. Each job names its own output file, and the byte-returning
 * functions let the script write into a temporary folder and read the results back before that
 * folder goes away. Ordinary archives and bombs share this path; the script picks the branch by
 * whether a job has a `bomb_name`.
 */
#include "tests/common/tar_archive.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"

// POSIX leaves this declaration to the program. RunJobs passes it on so that python3 inherits the
// environment.
extern char** environ;

namespace zarn::testutil {
namespace {

// The keys read here must match those written by Job and GzipBomb; an unknown type or format
// raises KeyError, which RunJobs sees as a nonzero exit. In bomb(), the zeros are the content
// rounded up to 512 plus 1024 for the end blocks: 3000000 gives 3000320 + 1024 = 3001344, so q = 2
// repeated 1 MiB blocks and r = 904192 bytes in the tail. The compressor emits raw deflate (-15),
// hence the hand-written gzip header and the CRC and length trailer, whose length wraps at 32
// bits.
constexpr const char* kScript = R"PY(
import json, sys, tarfile, io, struct, zlib
types = {"file": tarfile.REGTYPE, "dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE,
         "link": tarfile.LNKTYPE, "fifo": tarfile.FIFOTYPE, "nul": tarfile.AREGTYPE}

def add(t, e):
    ti = tarfile.TarInfo(e["name"])
    ti.type = types[e["type"]]
    ti.mode = 0o755 if e["type"] == "dir" else 0o644
    ti.linkname = e["linkname"]
    ti.pax_headers = e["pax"]
    data = e["data"].encode("utf-8")
    if e["declared_size"] >= 0:
        # A header that lies: written by hand, since tarfile checks sizes.
        ti.size = e["declared_size"]
        buf = ti.tobuf(t.format, t.encoding, t.errors)
        t.fileobj.write(buf + data)
        t.offset += len(buf) + len(data)
    elif ti.type in (tarfile.REGTYPE, tarfile.AREGTYPE):
        ti.size = len(data)
        t.addfile(ti, io.BytesIO(data))
    else:
        t.addfile(ti)

def bomb(job, fmt):
    # Everything after the bomb's header is zeros: its content, padding and
    # the end-of-archive blocks.
    raw = io.BytesIO()
    t = tarfile.open(fileobj=raw, mode="w", format=fmt)
    for e in job["entries"]:
        add(t, e)
    ti = tarfile.TarInfo(job["bomb_name"])
    ti.size = job["bomb_zeros"]
    prefix = raw.getvalue()[:t.offset] + ti.tobuf(fmt, t.encoding, t.errors)
    zeros = -(-ti.size // 512) * 512 + 1024
    block = 1 << 20
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    head = c.compress(prefix) + c.flush(zlib.Z_FULL_FLUSH)
    # After a full flush nothing refers back, so the block's data repeats.
    rep = c.compress(bytes(block)) + c.flush(zlib.Z_FULL_FLUSH)
    q, r = divmod(zeros, block)
    tail = c.compress(bytes(r)) + c.flush()
    crc = zlib.crc32(prefix)
    for _ in range(q):
        crc = zlib.crc32(bytes(block), crc)
    crc = zlib.crc32(bytes(r), crc)
    size = (len(prefix) + zeros) & 0xffffffff
    with open(job["out"], "wb") as f:
        f.write(b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff" + head)
        for _ in range(q):
            f.write(rep)
        f.write(tail + struct.pack("<II", crc, size))

for job in json.load(open(sys.argv[1], encoding="utf-8")):
  fmt = {"pax": tarfile.PAX_FORMAT, "gnu": tarfile.GNU_FORMAT, "ustar": tarfile.USTAR_FORMAT}[job["format"]]
  if "bomb_name" in job:
    bomb(job, fmt)
    continue
  kw = {"format": fmt}
  if job["global_header"]:
    kw["pax_headers"] = {"comment": "release build"}
  with tarfile.open(job["out"], "w:gz" if job["gzip"] else "w", **kw) as t:
    for e in job["entries"]:
        add(t, e)
)PY";

nlohmann::json Job(const std::string& path, const TarLayout& layout) {
  nlohmann::json j = {
      {"out", path}, {"format", layout.format}, {"gzip", layout.gzip}, {"global_header", layout.global_header}};
  // Set before the loop so that a layout without entries sends [] and not null, which the script
  // could not iterate.
  j["entries"] = nlohmann::json::array();
  for (const auto& e : layout.entries) {
    j["entries"].push_back({{"name", e.name},
                            {"data", e.data},
                            {"type", e.type},
                            {"linkname", e.linkname},
                            {"pax", e.pax},
                            {"declared_size", e.declared_size}});
  }
  return j;
}

// Returns only once python3 has exited, so the outputs are complete and `work` can delete the job
// file and script.
void RunJobs(const nlohmann::json& jobs) {
  TempDir work("zarn-tar-jobs-");
  // dump() throws on strings that are not valid UTF-8, so names and data must be text.
  std::string jobs_path = work.WriteFile("jobs.json", jobs.dump());
  std::string script_path = work.WriteFile("make.py", kScript);
  std::vector<std::string> args = {"python3", script_path, jobs_path};
  // These pointers refer into `args`, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start python3");
  }
  int status = 0;
  // A signal can interrupt the wait; giving up then would leave the child running while its files
  // are removed.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid python3 failed");
  }
  // An uncaught Python exception exits with 1; a child killed by a signal has no exit status at
  // all, so both are tested.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("python3 tarfile failed");
}

// Pairs by index: `paths` needs an entry for each layout.
void MakeTars(const std::vector<std::string>& paths, const std::vector<TarLayout>& layouts) {
  nlohmann::json jobs = nlohmann::json::array();
  for (size_t i = 0; i < layouts.size(); ++i) jobs.push_back(Job(paths[i], layouts[i]));
  RunJobs(jobs);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

void MakeTar(const std::string& path, const TarLayout& layout) { MakeTars({path}, {layout}); }

std::string TarBytes(const TarLayout& layout) { return TarBytesMany({layout})[0]; }

// Results keep the order of `layouts`, as each file is named by its index.
std::vector<std::string> TarBytesMany(const std::vector<TarLayout>& layouts) {
  TempDir work("zarn-tar-out-");
  std::vector<std::string> paths;
  for (size_t i = 0; i < layouts.size(); ++i) paths.push_back(work.Join(std::to_string(i) + ".tar"));
  MakeTars(paths, layouts);
  std::vector<std::string> out;
  for (const auto& path : paths) out.push_back(ReadAll(path));
  return out;
}

// The script's bomb branch always gzips and adds no global header, so `layout.gzip` and
// `layout.global_header` have no effect here.
std::string GzipBomb(const TarLayout& layout, const std::string& name, uint64_t zeros) {
  TempDir work("zarn-tar-out-");
  std::string path = work.Join("bomb.tar.gz");
  nlohmann::json job = Job(path, layout);
  job["bomb_name"] = name;
  job["bomb_zeros"] = zeros;
  // The script loops over a list, so even a single job is wrapped in one.
  RunJobs(nlohmann::json::array({job}));
  return ReadAll(path);
}

}  // namespace zarn::testutil
