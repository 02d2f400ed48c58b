#!/usr/bin/env bash
# The tool's main job against the local platform, shown command by command:
# sign in through the browser flow (on a terminal, taking the preselected
# answer of each question, which makes the account's agent plan the default),
# look at the account, switch to its platform profile, pick the models, chat with a
# streamed answer, generate an image onto disk, have the image described,
# call an API action directly, look at the account's fine-tuning jobs,
# preview what a new one would cost, read the request rate from the metrics
# workspace, and point a coding tool's settings at an agent plan.
#
#   scripts/demo.sh ZARNCLI LOCALPLATFORM
#
# Everything happens under a temporary folder that is removed at the end: the
# HOME the tool writes its profile into (the user's own files are never
# touched), the stand-in browser and the generated image. The platform is
# stopped by its process id on every way out.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: scripts/demo.sh ZARNCLI LOCALPLATFORM" >&2
  exit 2
fi
zarncli=$(realpath "$1")
platform=$(realpath "$2")
for program in "$zarncli" "$platform"; do
  if [ ! -x "$program" ]; then
    echo "demo: $program is not an executable" >&2
    exit 2
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zarncli-demo.XXXXXX")
platform_pid=""
cleanup() {
  local status=$?
  if [ -n "$platform_pid" ]; then
    kill -TERM "$platform_pid" 2>/dev/null || true
    wait "$platform_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Nothing from the caller's environment may point the tool elsewhere or pick
# another profile or key.
while IFS= read -r name; do
  unset "$name"
done < <(compgen -e | grep -E '^(ZARN|HALVEX_)' || true)

# The platform counts the demo's one-line training file at the first poll
# (the tool polls every 2 s; the platform's default is the third poll).
"$platform" --env-file "$work/platform.env" --count-polls 1 >"$work/platform.out" 2>"$work/platform.log" &
platform_pid=$!
for _ in $(seq 1 300); do
  [ -s "$work/platform.env" ] && break
  if ! kill -0 "$platform_pid" 2>/dev/null; then
    echo "demo: the local platform did not start:" >&2
    cat "$work/platform.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$work/platform.env" ]; then
  echo "demo: the local platform did not start within 30 seconds" >&2
  exit 1
fi
while IFS='=' read -r name value; do
  case "$name" in
    ZARN_* | ZARNCLI_*) export "$name=$value" ;;
    *) echo "demo: unexpected variable from the local platform: $name" >&2; exit 1 ;;
  esac
done <"$work/platform.env"

export HOME="$work/home"
mkdir -m 700 "$HOME"
# The browser the tool opens for the sign-in: it follows the authorize page's
# redirect back to the tool's loopback callback, as a browser does once the
# user has consented.
printf '#!/bin/sh\nexec %q browse "$1"\n' "$platform" >"$work/browser"
chmod 755 "$work/browser"
export BROWSER="$work/browser"
cd "$work"

echo "The local platform serves on 127.0.0.1; the tool is pointed at it with:"
sed 's/^/  /' "$work/platform.env"

# One word as a shell reads it back: bare when it is plain, else in single
# quotes.
quoted() {
  case "$1" in
    '' | *[!A-Za-z0-9_./:=+@%,-]*) printf "'%s'" "${1//\'/\'\\\'\'}" ;;
    *) printf '%s' "$1" ;;
  esac
}

# Prints the command, then runs it; a failing step ends the demo.
step() {
  printf '\n$ zarncli'
  for word in "$@"; do printf ' %s' "$(quoted "$word")"; done
  printf '\n'
  if ! "$zarncli" "$@"; then
    echo "demo: \`zarncli $*\` failed" >&2
    exit 1
  fi
}

# A step that asks questions: run on a terminal, where each question gets
# Enter (its preselected answer), as a user who takes the defaults does.
step_on_terminal() {
  printf '\n$ zarncli'
  for word in "$@"; do printf ' %s' "$(quoted "$word")"; done
  printf '\n'
  if ! "$platform" terminal "$zarncli" "$@"; then
    echo "demo: \`zarncli $*\` failed" >&2
    exit 1
  fi
}

step_on_terminal auth login halv-sso
step auth status
# The account holds a personal agent plan: the sign-in found it, made its
# plan profile the default and kept a platform profile beside it, which the
# platform's own commands below use.
step profile list
step profile use platform_cn-beijing_accountwide
step models list
step infer endpoint list --format table
step profile set-default ep-20260101000000-tolm1 --modality text
step profile set-default ep-20260101000000-olv50 --modality image
step +chat "hello" --stream
step +gen "a red cat" --save-to "$work/images"
printf '\n$ ls images\n'
ls "$work/images"
if ! ls "$work/images"/*.png >/dev/null 2>&1; then
  echo "demo: no image was saved" >&2
  exit 1
fi
cp "$work/images/zarn-gen.png" "$work/photo.png"
step +understand image-caption --input @photo.png describe
step api model.list_foundation_models --params '{"PageSize":1}'
step train finetune list --phase Running
step train finetune get j1
# A fine-tuning job's cost preview: the local training file is uploaded to
# the platform's object storage and its tokens counted there.
printf '%s\n' '{"messages":[{"role":"user","content":"hi"},{"role":"assistant","content":"hello"}]}' >"$work/train.jsonl"
step train finetune create --name demo-lora --type lora --model orlim-tolm --model-version 250101 \
  --train-file train.jsonl --epochs 3 --dry-run --yes
step docs search "chat"
# The account's request rate by API over the last hour, from its metrics
# workspace, as a table.
step doctor metrics request.rpm.by_api --format table
# Point a coding tool at an agent plan: a plan profile first (its tier given,
# so no subscription lookup is needed), then the tool's settings written
# into this HOME.
step profile create --type agent-plan --plan-tier small --name ap --no-interactive
step helper configure claude-code --profile ap --model orlim-tolm-code
printf '\n$ cat ~/.claude/settings.json\n'
cat "$HOME/.claude/settings.json"

printf '\nThe demo ran to the end; the local platform stops now.\n'
