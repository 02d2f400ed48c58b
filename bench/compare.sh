#!/usr/bin/env bash
# zarncli beside the tools users compare it with, in one run on this machine.
# Every line reads
#   name  zarncli  reference  ratio
# with both times in seconds (the median of the runs, the cases of a line
# interleaved so that drift of the machine affects them alike), then the
# instructions that `--version`, `config list` and the signed call execute
# (callgrind, when valgrind is installed). Run by hand, never by CI.
#
#   bash bench/compare.sh                         # builds the release binary (make release)
#   ZARNCLI_BIN=path/to/zarncli bash bench/compare.sh
#   RUNS=50 ONLY="startup models" bash bench/compare.sh
#
# Parts (ONLY picks some): startup, skills, models, signed, objects, download,
# stream.
#   startup   `--version` and `config list` (CI=true, HOME emptied before
#             each run; `config list` also with HOME kept, as every run after
#             the first finds it) against a bare C++ program that prints one
#             line; both once more as a user runs them (_user: no CI, so
#             telemetry and the update check are on, with their built-in
#             addresses, which no request may wait for); with valgrind, the
#             instructions of each, `config list` both in an emptied HOME
#             (_fresh) and in a kept one
#   skills    `+connect --refresh` of a 300-file and a 5,000-file skills
#             archive, and `+connect --path` installing those skills into an
#             agent's folder, each against `curl | tar xzf` of the same
#             archive from the same loopback server
#   models    `models list` from a fresh 7 MB model cache against Python's
#             json.load of the same two files, and against `jq .` of them
#   signed    a signed control-plane call (`api`, a session in HOME) against
#             curl sending the same POST unsigned to the same loopback gateway;
#             with valgrind, also the instructions of libcurl's loading alone
#             (as zarncli opens it) against that curl call
#   objects   a 1 GiB resumable upload and download (UploadFile and
#             DownloadFile of the transfer benchmark, four workers, 20 MiB
#             parts, checkpoints on) against curl -T and curl -o of the same
#             bytes, all against the upload benchmark's loopback sink (make
#             bench); goal: within 1.1x of curl. OBJECT_RUNS runs a round (3)
#   download, stream
#             bench/download.sh and bench/stream.sh when they are there
#             (each prints lines of the same form; ZARNCLI_BIN is passed on)
# The loopback server is a Python process started here and stopped by its pid.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)

RUNS=${RUNS:-30}
ROUNDS=${ROUNDS:-5}
JOBS=${JOBS:-3}
ONLY=${ONLY:-startup skills models signed objects download stream}
OBJECT_RUNS=${OBJECT_RUNS:-3}
if [[ -z "${ZARNCLI_BIN:-}" ]]; then
  make release JOBS="$JOBS" >/dev/null 2>&1 || make release JOBS="$JOBS"
fi
BIN=$(realpath "${ZARNCLI_BIN:-build/release/zarncli}")
CXX=${CXX:-$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build/release/CMakeCache.txt 2>/dev/null || true)}
CXX=${CXX:-g++}
wants() { [[ " $ONLY " == *" $1 "* ]]; }

# The scratch folder ($work, removed on exit) and the loopback server.
source bench/loopback.sh

# The bare program, and the timer: it runs two commands RUNS times each, in
# turns (standard streams on /dev/null, an optional shell command before each
# run, untimed), and prints the median wall time of each in seconds, one per
# line. No shell between it and the commands, so a run costs what the command
# costs, and taking turns run by run keeps drift of the machine (another
# process, the clock of the processor) from falling on one side only.
cat >"$work/bare.cc" <<'CC'
#include <cstdio>
int main() { std::puts("bare 1.0.0"); return 0; }
CC
cat >"$work/timer.cc" <<'CC'
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
extern char** environ;
static int run(char** argv, bool quiet) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (quiet) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv, environ) != 0) return 127;
  posix_spawn_file_actions_destroy(&fa);
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}
struct Side {
  const char* prepare = nullptr;
  std::vector<char*> argv;
  std::vector<double> times;
};
int main(int argc, char** argv) {
  // timer RUNS [-p SHELL-COMMAND] COMMAND ARGS... --- [-p SHELL-COMMAND] COMMAND ARGS...
  if (argc < 2) return 2;
  int runs = std::atoi(argv[1]);
  std::vector<Side> sides(1);
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "---") == 0) {
      sides.emplace_back();
    } else if (sides.back().argv.empty() && std::strcmp(argv[i], "-p") == 0 && i + 1 < argc) {
      sides.back().prepare = argv[++i];
    } else {
      sides.back().argv.push_back(argv[i]);
    }
  }
  char sh[] = "/bin/sh", c[] = "-c";
  for (Side& s : sides) {
    if (s.argv.empty()) return 2;
    s.argv.push_back(nullptr);
  }
  for (int r = 0; r < runs; ++r) {
    for (Side& s : sides) {
      if (s.prepare) {
        char* p[] = {sh, c, const_cast<char*>(s.prepare), nullptr};
        run(p, false);
      }
      auto t0 = std::chrono::steady_clock::now();
      run(s.argv.data(), true);
      s.times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  for (Side& s : sides) {
    std::sort(s.times.begin(), s.times.end());
    std::printf("%.6f\n", s.times[s.times.size() / 2]);
  }
}
CC
"$CXX" -std=c++2b -O2 -o "$work/bare" "$work/bare.cc"
"$CXX" -std=c++2b -O2 -o "$work/timer" "$work/timer.cc"
timer=$work/timer

# Median of a list of numbers.
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
line() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%-24s %10.4f %10.4f %7.2f\n", n, a, b, a / b }'; }
instr_line() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%-24s %10d %10d %7.2f\n", n, a, b, a / b }'; }

# compare NAME RUNS: OURS and REF (arrays) are the two commands, OURS_PREP
# and REF_PREP (shell commands, may be empty) run untimed before each run.
# ROUNDS rounds of RUNS runs of each, the two in turns; the median of the
# round medians is printed.
# RUN_ENV (an array, may be empty) is put before the timer, to run the
# commands in an environment of their own.
OURS_PREP="" REF_PREP="" RUN_ENV=()
compare() {
  local name=$1 runs=$2 ours=() refs=() op=() rp=()
  [[ -n "$OURS_PREP" ]] && op=(-p "$OURS_PREP")
  [[ -n "$REF_PREP" ]] && rp=(-p "$REF_PREP")
  for ((r = 0; r < ROUNDS; r++)); do
    local both
    mapfile -t both < <("${RUN_ENV[@]}" "$timer" "$runs" "${op[@]}" "${OURS[@]}" --- "${rp[@]}" "${REF[@]}")
    ours+=("${both[0]}")
    refs+=("${both[1]}")
  done
  line "$name" "$(median "${ours[@]}")" "$(median "${refs[@]}")"
  OURS_PREP="" REF_PREP=""
}


printf '%-24s %10s %10s %7s\n' name zarncli reference ratio

if wants startup; then
  home=$work/home-startup
  mkdir -p "$home" "$work/installed"
  clear_home="find $home -mindepth 1 -delete"
  # The binary is timed as a copy, as an install leaves it. The linker
  # writes its output through a mapping, which leaves the file in the page
  # cache in small pieces; a file written in one stream (a copy, an
  # install, a read from disk) sits there in large ones, of which one fault
  # maps a whole window or more (build/release/zarncli --version: 71 page
  # faults, a copy of it: 66).
  START_BIN=$work/installed/zarncli
  cp "$BIN" "$START_BIN"
  # The timer runs in an environment of its own: nothing but an empty HOME
  # and CI=true reaches the command.
  bare_env=(env -i HOME="$home" CI=true)
  for c in "$START_BIN --version" "$START_BIN config list"; do "${bare_env[@]}" $c >/dev/null 2>&1 || true; done
  RUN_ENV=("${bare_env[@]}")
  OURS=("$START_BIN" --version) REF=("$work/bare") OURS_PREP=$clear_home REF_PREP=$clear_home
  compare startup_version "$RUNS"
  # `config list` twice: in a HOME emptied before every run (the first run
  # on a machine, which writes the configuration folder and its migration
  # markers), and in a HOME kept from run to run (every later run).
  OURS=("$START_BIN" config list) REF=("$work/bare") OURS_PREP=$clear_home REF_PREP=$clear_home
  compare startup_config_list_fresh "$RUNS"
  "${bare_env[@]}" "$START_BIN" config list >/dev/null 2>&1 || true
  OURS=("$START_BIN" config list) REF=("$work/bare")
  compare startup_config_list "$RUNS"
  # A user's default environment: no CI, so telemetry and the update check
  # run, with the built-in placeholder addresses. HOME emptied before each
  # run, as above.
  RUN_ENV=(env -i HOME="$home")
  OURS=("$START_BIN" --version) REF=("$work/bare") OURS_PREP=$clear_home REF_PREP=$clear_home
  compare startup_version_user "$RUNS"
  OURS=("$START_BIN" config list) REF=("$work/bare") OURS_PREP=$clear_home REF_PREP=$clear_home
  compare startup_config_list_user "$RUNS"
  RUN_ENV=()
  if command -v valgrind >/dev/null; then
    # Each in a HOME emptied first, but for the `config list` of a later
    # run, which finds the HOME its first run left.
    instr_kept() {
      "${bare_env[@]}" valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : *//p'
    }
    instr() {
      $clear_home
      instr_kept "$@"
    }
    bare_i=$(instr "$work/bare")
    instr_line instructions_version "$(instr "$BIN" --version)" "$bare_i"
    instr_line instructions_config_list_fresh "$(instr "$BIN" config list)" "$bare_i"
    instr_line instructions_config_list "$(instr_kept "$BIN" config list)" "$bare_i"
  fi
fi

if wants skills; then
  start_server
  # Skills archives as a publisher lays them out: per skill a SKILL.md and
  # files in two sub-folders, about 4 KB each, folders as entries of their own.
  python3 - "$work/www" <<'PY'
import io, os, sys, tarfile
www = sys.argv[1]
for files in (300, 5000):
    with tarfile.open(os.path.join(www, f"skills-{files}.tar.gz"), "w:gz") as tf:
        def add(name, data=None):
            ti = tarfile.TarInfo(name)
            ti.mtime = 1_700_000_000
            if data is None:
                ti.type, ti.mode = tarfile.DIRTYPE, 0o755
                tf.addfile(ti)
            else:
                ti.size, ti.mode = len(data), 0o644
                tf.addfile(ti, io.BytesIO(data))
        add("pkg/"); add("pkg/skills/")
        per = 25
        for s in range(files // per):
            base = f"pkg/skills/zarn-bench-{s:04d}"
            add(base + "/"); add(base + "/references/"); add(base + "/scripts/")
            for k in range(per):
                body = (f"line {k} of skill {s}: how to call the model and read its answer\n" * 60).encode()
                name = "SKILL.md" if k == 0 else (f"references/ref-{k:02d}.md" if k % 2 else f"scripts/step-{k:02d}.py")
                add(f"{base}/{name}", body)
PY
  for files in 300 5000; do
    root=$work/skills-root-$files ref=$work/skills-ref-$files
    mkdir -p "$root" "$ref" "$work/home-skills" "$work/tmp"
    url="http://127.0.0.1:$PORT/skills-$files.tar.gz"
    RUN_ENV=(env HOME="$work/home-skills" CI=true TMPDIR="$work/tmp" ZARNCLI_SKILLS_ROOT="$root" ZARNCLI_SKILLS_URL="$url")
    "${RUN_ENV[@]}" "$BIN" +connect --refresh >/dev/null 2>"$work/refresh.err" ||
      { cat "$work/refresh.err" >&2; exit 1; }
    got=$(find "$root/skills" -type f | wc -l)
    [[ $got == "$files" ]] || { echo "skills refresh wrote $got files, not $files" >&2; exit 1; }
    runs=$((files > 1000 ? 2 : 6))
    OURS=("$BIN" +connect --refresh) OURS_PREP="rm -rf $root/skills"
    REF=(sh -c "curl -s $url | tar xzf - -C $ref") REF_PREP="rm -rf $ref && mkdir $ref"
    compare "skills_refresh_$files" "$runs"
    # The same skills installed from the refreshed root into an agent's
    # folder (`+connect --path`), against the same download and unpack.
    agent=$work/home-skills/.agent-$files/skills
    OURS=("$BIN" +connect --path "$agent") OURS_PREP="rm -rf $agent"
    compare "skills_install_$files" "$runs"
  done
  RUN_ENV=()
fi

if wants models; then
  home=$work/home-models
  cache="$home/.zarncli/cache/default/cn-beijing/default"
  mkdir -p "$cache"
  python3 "$src/bench/model_cache.py" "$cache"
  meta="$cache/zarnmodels-meta.json" catalog="$cache/foundation-models.json"
  # The cache stays fresh for the whole run, so no request leaves the machine
  # and no background refresh starts; the gateway is a closed loopback port
  # to make sure of it.
  RUN_ENV=(env HOME="$home" CI=true ZARN_API_KEY=bench-key ZARNCLI_MODEL_CACHE_TTL=1000h
           ZARN_OPENKEL_HOST=http://127.0.0.1:9)
  "${RUN_ENV[@]}" "$BIN" models list >/dev/null
  runs=$((RUNS / 3 > 3 ? RUNS / 3 : 3))
  # The interpreter itself, not a version manager's shim in front of it.
  py=$(python3 -c 'import sys; print(sys.executable)')
  OURS=("$BIN" models list)
  REF=("$py" -c 'import json, sys
for f in sys.argv[1:]: json.load(open(f))' "$meta" "$catalog")
  compare models_list_json_load "$runs"
  if command -v jq >/dev/null; then
    OURS=("$BIN" models list) REF=(jq . "$meta" "$catalog")
    compare models_list_jq "$runs"
  fi
  RUN_ENV=()
fi

if wants signed; then
  start_server
  # A HOME with a signed-in session: STS credentials, valid for a year, in
  # the credential file. The call goes out signed with them (HMAC-SHA256
  # authorisation and the session token).
  home=$work/home-signed
  mkdir -p "$home/.zarncli"
  printf 'HALVEX_STS_ACCESS_KEY="AKLTbench"\nHALVEX_STS_SECRET_KEY="SKbenchsecret"\n' >"$home/.zarncli/.env"
  printf 'HALVEX_STS_SESSION_TOKEN="STSbench"\nHALVEX_STS_EXPIRES_AT_MS="%s"\n' \
    $((($(date +%s) + 365 * 86400) * 1000)) >>"$home/.zarncli/.env"
  chmod 600 "$home/.zarncli/.env"
  RUN_ENV=(env HOME="$home" CI=true ZARN_OPENKEL_HOST="http://127.0.0.1:$PORT")
  "${RUN_ENV[@]}" "$BIN" api mediaasset.get_asset_quota --params '{}' >/dev/null 2>"$work/signed.err" ||
    { cat "$work/signed.err" >&2; exit 1; }
  OURS=("$BIN" api mediaasset.get_asset_quota --params '{}')
  REF=(curl -s -X POST -H 'Content-Type: application/json' --data '{"ProjectName":"default"}'
       "http://127.0.0.1:$PORT/?Action=GetAssetQuota&Version=2024-01-01")
  compare signed_call "$RUNS"
  if command -v valgrind >/dev/null; then
    # Instructions of the whole process, every thread, the same call.
    signed_instr() {
      "${RUN_ENV[@]}" valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : *//p'
    }
    instr_line instructions_signed "$(signed_instr "${OURS[@]}")" "$(signed_instr "${REF[@]}")"
    # The share of that which is libcurl's loading alone, opened as zarncli
    # opens it (bound lazily, as the curl program binds it, so that only the
    # libraries packaged with immediate binding are bound in full; then its
    # global set-up), against the same curl call.
    cat >"$work/curl_load.cc" <<'CC'
#include <dlfcn.h>
int main() {
  void* lib = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
  if (!lib) return 1;
  auto init = reinterpret_cast<int (*)(long)>(dlsym(lib, "curl_global_init"));
  return init && init(3) == 0 ? 0 : 1;
}
CC
    "$CXX" -std=c++2b -O2 -o "$work/curl_load" "$work/curl_load.cc" -ldl
    instr_line instructions_libcurl_load "$(signed_instr "$work/curl_load")" "$(signed_instr "${REF[@]}")"
  fi
  RUN_ENV=()
fi

if wants objects; then
  make bench JOBS="$JOBS" >/dev/null 2>&1 || make bench JOBS="$JOBS"
  transfer_bin=$(realpath build/release/bench/transfer_bench)
  object_size=$((1024 * 1024 * 1024))
  head -c "$object_size" /dev/urandom >"$work/object.bin"
  # The sink ends when its standard input (descriptor 4 here) closes.
  mkfifo "$work/sink.in"
  build/release/bench/upload_bench sink <"$work/sink.in" >"$work/sink.out" &
  sink_pid=$!
  exec 4>"$work/sink.in"
  for _ in $(seq 50); do
    [[ -s "$work/sink.out" ]] && break
    sleep 0.1
  done
  sink_at=$(head -n1 "$work/sink.out")
  # The sink works out its generated object's CRC-64 on the first read.
  curl -s -o /dev/null "http://$sink_at/bench/$object_size"
  OURS=("$transfer_bin" upload-file "$sink_at" "$work/object.bin" 4 20)
  REF=(curl -s -o /dev/null -T "$work/object.bin" "http://$sink_at/bench/upload.bin")
  compare objects_upload_x4 "$OBJECT_RUNS"
  OURS=("$transfer_bin" download-file "$sink_at" "$object_size" "$work/obx.bin" 4 20)
  REF=(curl -s -o "$work/curl.bin" "http://$sink_at/bench/$object_size")
  OURS_PREP="rm -f $work/obx.bin" REF_PREP="rm -f $work/curl.bin"
  compare objects_download_x4 "$OBJECT_RUNS"
  exec 4>&-
  kill "$sink_pid" 2>/dev/null || true
  wait "$sink_pid" 2>/dev/null || true
  rm -f "$work/object.bin" "$work/obx.bin" "$work/curl.bin"
fi

# The download and the streamed answer come from their own scripts.
for part in download stream; do
  if wants "$part" && [[ -f "bench/$part.sh" ]]; then
    ZARNCLI_BIN="$BIN" bash "bench/$part.sh"
  fi
done
