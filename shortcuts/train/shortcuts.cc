/*
 * Builds the table that puts the fine-tuning commands on the command line. Each entry joins a
 * command path, a name, the usage text and count of its positional arguments, help, flags and a
 * handler. The handler pairs a binder, which turns the runtime context into an options struct,
 * with a run function that receives that struct along with the context and dependencies. A flag
 * declared in an entry therefore changes nothing in the options until its binder copies it into a
 * field. No run function is called here; they are only handed over for later use.
 */
#include "shortcuts/train/create.h"
#include "shortcuts/train/train.h"

namespace zarn::traincmd {

namespace {

using common::BoolFlag;
using common::IntFlag;
using common::StringFlag;
using common::StringSliceFlag;

// Shared by the four `lqs config` commands, get, enable, disable and delete, so that their
// --project-name flags read alike. It is help text only: the flag is declared without a default
// value, so falling back to the active profile's project has to happen where the option is bound
// or used, and an absent flag must stay distinguishable from a real name up to that point. The
// literal lives as long as the program, so the pointer remains valid for records that are used
// after Shortcuts() has returned.
const char* const kProjectNameHelp = "Project name override (default: active profile project)";

}  // namespace

// Builds a new list of 22 records on each call and keeps no state between calls. Fourteen commands
// act on one job and take a single positional id, with usage text `<job-id>` or `<mcj-id>` and
// count 1; the other eight pass an empty usage text and count 0. The text and the count must
// change together. A name may recur as long as path and name together stay unique: `get` appears
// under finetune, capability, trajectory and lqs config. A new command needs an options struct, a
// binder and a run function before its entry can be added.
std::vector<common::Shortcut> Shortcuts() {
  // Parent of 13 commands. The command's own name is passed apart from the path, so this path with
  // "pause" gives `train finetune pause <job-id>`. The four longer paths below repeat the same two
  // leading words, so renaming either word means editing all five, plus the help texts that spell
  // out commands such as `train finetune resume`. Among the commands that act on a running job,
  // pause and resume declare no flags and use bindActionOptions, while stop and delete declare
  // --yes and use bindConfirmedActionOptions; keep the flag and the binder paired when a
  // confirmation is added or dropped.
  const std::vector<std::string> finetune_path = {"train", "finetune"};
  // Holds one command, whose `get` is unrelated to the job `get`: it takes no positional id and
  // has its own options. Its help ties the reported type names to the ten values of `create
  // --type`, so the two texts must agree. `pricing` lists eleven, as it also accepts lora-sft,
  // which counts as lora. The `list` filter --customization-type uses the platform's spellings
  // instead, for example GRPOLoRA where `create` takes grpo-lora. A new training method therefore
  // touches the help of several entries, not just one.
  const std::vector<std::string> capability_path = {"train", "finetune", "capability"};
  // The two commands here work in sequence: `list` shows the artifact names that `export` takes
  // through --artifact-name, which can be repeated to export several outputs of one job in a
  // single call. With the prefix "demo", the artifact global_step_2 ends up as demo_global_step_2.
  // The usage text says `<mcj-id>`, but the value lands in the same kind of job_id field as
  // elsewhere. ArtifactsExportOptions also carries dry_run although the entry declares no such
  // flag, so that value has to come from outside the entry's own flag list, unlike in `lqs config
  // enable`.
  const std::vector<std::string> artifacts_path = {"train", "finetune", "artifacts"};
  // Both commands read rollouts of one job but select them differently. `list` narrows by step,
  // phase and sample id, or takes a raw --query that replaces those three; its step filter applies
  // only above 0, so 0 means the same as no filter. `get` wants one record, by sample id or by
  // step and index, counted from 0 with the newest first: --step 12 --index 1 is the second newest
  // rollout of step 12. --output differs too: `list` then prints only metadata, while `get` writes
  // the file in addition to printing.
  const std::vector<std::string> trajectory_path = {"train", "finetune", "trajectory"};
  // The deepest path, with the four commands that read or change a project's log-service setup.
  // All of them fill LQSOptions, but through three binders: `get` declares only the project,
  // `disable` and `delete` share one for project and --yes, and `enable` has its own because it
  // also declares --dry-run. Since the run functions have the same signature, the compiler would
  // accept runLQSDelete in the `disable` entry; that mix-up would destroy data the help promises
  // to keep, so check the name and the run function together when editing these entries.
  const std::vector<std::string> lqs_config_path = {"train", "finetune", "lqs", "config"};
  // Bound once and given to both the `get` and the `status` entry, so the two commands cannot
  // drift apart: each fills JobOptions and runs runGet. Their flag lists are empty because the job
  // id is the only option. Being const, the handler cannot be moved out by the first entry and
  // left hollow for the second. Changing it alters both commands, so a separate slim view for
  // `status` would need its own options, binder and run function. The other commands named "get"
  // do not use this variable; they bind their own handlers.
  const auto get = common::BindRun(bindJobOptions, runGet);
  // The records are built in the braces and then copied into the vector, since an initializer list
  // gives only read access to its elements, so a record must be copyable. The paths above end with
  // this call, so a record must own its path. Values that need their own parsing are string flags:
  // --lr and --beta can be fractions, and --interval takes 1m as well as 60. Integer flags are
  // declared without a default, so one named in help, such as 200 lines for `logs --tail`, must be
  // kept in step with the code that applies it.
  return {
      common::StandardRecord(
          finetune_path, "create", "", 0,
          "Create a fine-tuning job. Supports legacy flags (--dataset, --epochs, --lr, --lora-rank, --beta) plus "
          "PRD-aligned additions: local files, RL pipeline, data tolerance, hyperparameters JSON, save-model limit, "
          "trajectory logging.",
          {StringFlag("name", "Job name", true),
           StringFlag("type", "Customization type: sft | lora | dpo | dpo-lora | grpo | grpo-lora | ppo | opd | opd-lora | pt",
                      true),
           StringFlag("description", "Job description"),
           StringFlag("model", "Base model name (e.g. orlim-tolm-1-6-flash), mutually exclusive with --model-id"),
           StringFlag("model-version", "Base model version (e.g. 250615), used with --model"),
           StringFlag("model-id", "Custom model ID, mutually exclusive with --model/--model-version"),
           StringFlag("dataset",
                      "Training dataset: obx://bucket/path or dataset ID (ds-xxx). Legacy combined flag — prefer "
                      "--train-obx-uri / --train-dataset"),
           StringFlag("dataset-version",
                      "Dataset version ID (dsv-xxx), required when --dataset is a dataset ID. Legacy — prefer "
                      "--train-dataset-version"),
           StringFlag("train-obx-uri",
                      "Training data OBX URI (obx://bucket/prefix). PRD-aligned alias for --dataset when input is a "
                      "OBX path"),
           StringFlag("train-dataset",
                      "Training dataset id (ds-xxx). PRD-aligned alias for --dataset when input is a dataset ID"),
           StringFlag("train-dataset-version",
                      "Training dataset version id (dsv-yyy). PRD-aligned alias for --dataset-version"),
           StringSliceFlag("train-file",
                           "Local training file path (repeatable; maps to data.training_set.local_files[])"),
           StringFlag("validation-dataset",
                      "Validation dataset: obx://bucket/path or dataset ID (ds-xxx). Legacy — prefer "
                      "--validation-obx-uri / --validation-dataset-id"),
           StringFlag("validation-dataset-version", "Validation dataset version id (dsv-xxx)"),
           StringFlag("validation-obx-uri", "Validation data OBX URI (obx://bucket/prefix). PRD-aligned alias"),
           StringFlag("validation-dataset-id", "Validation dataset id (ds-xxx). PRD-aligned alias"),
           StringSliceFlag("validation-file",
                           "Local validation file path (repeatable; maps to data.validation_set.local_files[])"),
           IntFlag("validation-percentage",
                   "Percentage of training set to use as validation (e.g. 10); mutually exclusive with "
                   "--validation-dataset/--validation-file"),
           StringFlag("max-invalid-records-ratio", "Allowed bad-sample ratio in [0,1) (e.g. 0.01)"),
           IntFlag("max-invalid-records-number", "Allowed bad-sample absolute count (positive int)"),
           StringFlag("shuffle-random-seed",
                      "-1 = random per run, 0 = no shuffle, positive = fixed seed for reproducibility (string so 0 "
                      "stays distinct from unset)"),
           StringFlag("hyperparameters",
                      "JSON dict or @file (e.g. '{\"epoch\":\"3\",\"batch_size\":\"8\"}' or @hyperparameters.json). "
                      "Merged with scalar --epochs/--lr/--lora-rank/--beta (scalars win on conflict)"),
           IntFlag("epochs", "Number of training epochs (legacy shortcut for --hyperparameters epoch)"),
           StringFlag("lr", "Learning rate (legacy shortcut for --hyperparameters learning_rate)"),
           IntFlag("lora-rank", "LoRA rank (legacy shortcut for --hyperparameters lora_rank)"),
           StringFlag("beta", "Beta parameter for DPO (legacy shortcut for --hyperparameters beta)"),
           IntFlag("save-model-limit", "Cap training artifacts kept (1-10; backend default 1)"),
           BoolFlag("enable-trajectory", "Enable RL rollout-trajectory logging (recommended for GRPO/PPO debugging)"),
           StringFlag("pipeline",
                      "@file path to JSON RL pipeline config (custom_rl_pipeline; required for GRPO/PPO with custom "
                      "rollout/grader)"),
           BoolFlag("yes",
                    "Skip the interactive confirmation prompts: the upload-to-OBX gate (--train-file) and the final "
                    "submit prompt. NOTE: model activation (开通) is hard-refused in non-interactive (agent/CI/pipe) "
                    "regardless of --yes — set ZARNCLI_ALLOW_HEADLESS_ACTIVATION=1 for unattended activation, "
                    "otherwise the base model must already be activated.")},
          common::BindRun(bindCreateOptions, runCreate)),
      common::StandardRecord(
          finetune_path, "get", "<job-id>", 1,
          "Get full fine-tuning job details (status / config / artifacts). Returns the same data as `train "
          "finetune status`; for step progress use `train finetune metrics`, for live polling `train finetune "
          "watch`. Cost is not included (use `train finetune create --dry-run` for an estimate).",
          {}, get),
      common::StandardRecord(
          finetune_path, "status", "<job-id>", 1,
          "Get fine-tuning job details (alias for `get`; reserved for a future slim phase/progress projection if "
          "the backend splits the API)",
          {}, get),
      common::StandardRecord(
          finetune_path, "list", "", 0, "List model fine-tuning jobs",
          {IntFlag("page-number", "Page number (>=1)"), IntFlag("page-size", "Page size"),
           StringFlag("sort-by", "Sort field"), StringFlag("sort-order", "Sort order: Asc | Desc"),
           StringSliceFlag(
               "phase",
               "Filter by phase (can repeat): Preprocessing | Queued | Deploying | Running | Pausing | Paused "
               "| Terminating | Terminated | Completing | Completed | Failed"),
           StringFlag("name", "Filter by job name (fuzzy match)"),
           StringSliceFlag(
               "customization-type",
               "Filter by customization type (can repeat): FinetuneSft | FinetuneLoRA | DPO | DPOLoRA | GRPO "
               "| GRPOLoRA | PPO | OPD | OPDLoRA | Pretrain"),
           StringFlag("create-time-after", "Filter jobs created after this time (RFC3339, e.g. 2026-01-01T00:00:00Z)"),
           StringFlag("create-time-before", "Filter jobs created before this time (RFC3339)")},
          common::BindRun(bindListOptions, runList)),
      common::StandardRecord(
          finetune_path, "pause", "<job-id>", 1,
          "Pause a running fine-tuning job (resumable via `train finetune resume`). Distinct from `stop` which "
          "terminates irreversibly.",
          {}, common::BindRun(bindActionOptions, runPause)),
      common::StandardRecord(finetune_path, "resume", "<job-id>", 1, "Resume (retry) a failed fine-tuning job", {},
                             common::BindRun(bindActionOptions, runResume)),
      common::StandardRecord(
          finetune_path, "stop", "<job-id>", 1,
          "Stop a running fine-tuning job (irreversible — terminates the job; use `train finetune pause` instead "
          "if you want to resume later). Default: [y/N] confirmation; `--yes` skips the prompt.",
          {BoolFlag("yes",
                    "Skip the [y/N] confirmation prompt. Required when running non-interactively (CI / "
                    "pipes / agents).")},
          common::BindRun(bindConfirmedActionOptions, runStop)),
      common::StandardRecord(
          finetune_path, "delete", "<job-id>", 1,
          "Delete a fine-tuning job record (irreversible). `--yes` skips the confirmation prompt. Only jobs in a "
          "terminal phase (Completed / Failed / Terminated) can be deleted; other jobs are refused with a hint to "
          "run `train finetune stop` first, sparing a confirmation for a call the platform would reject with "
          "`OperationDenied.UnsupportedPhase`. Agents should let the user review the job id before deleting.",
          {BoolFlag("yes", "Skip the interactive confirm prompt")},
          common::BindRun(bindConfirmedActionOptions, runDelete)),
      common::StandardRecord(
          finetune_path, "update", "<job-id>", 1,
          "Update mutable fields on a fine-tuning job (name / description). At least one of --name / "
          "--description must be provided; empty fields are not transmitted.",
          {StringFlag("name", "New job name"), StringFlag("description", "New job description")},
          common::BindRun(bindUpdateOptions, runUpdate)),
      common::StandardRecord(
          finetune_path, "metrics", "<job-id>", 1,
          "Fetch training metrics for a fine-tuning job. First `GetModelCustomizationJobMetrics` lists the metric "
          "names the job reports (train/loss, eval/loss, train/lr, train/grad_norm, ...; DPO and GRPO jobs use "
          "other prefixes), then `GetModelCustomizationJobMetricData` returns the per-step series. `--metric` "
          "filters; by default every available metric is returned. `--output` writes the JSON to a file for "
          "chart rendering by agents.",
          {StringSliceFlag("metric", "Filter to one or more metric names (repeatable). Empty = all available"),
           IntFlag("min-sample-step", "Minimum sampling step (server-side downsampling)"),
           IntFlag("max-metric-point", "Maximum samples per metric (server downsamples uniformly)"),
           IntFlag("from-step", "Range filter: only return samples with step >= this value"),
           IntFlag("to-step", "Range filter: only return samples with step <= this value"),
           StringFlag("output", "Write the response JSON to this file path; useful for Agent chart rendering")},
          common::BindRun(bindMetricsOptions, runMetrics)),
      common::StandardRecord(
          finetune_path, "watch", "<job-id>", 1,
          "Poll a fine-tuning job until it reaches a terminal phase (Completed / Failed / Terminated). Default "
          "mode: line-per-phase progress to stderr; --rich mode adds step progress bar / ETA / per-metric "
          "sparklines (last 30 steps). Saves Agents/CI from writing their own polling loop.",
          {StringFlag("interval",
                      "Poll interval as duration (e.g. 15s, 1m, 1h30m) or bare integer seconds. Default 30s; --rich "
                      "mode default 5s to match deza-va progress chart"),
           StringFlag("timeout",
                      "Total wait limit as duration (e.g. 30m, 2h) or bare integer seconds; 0 = no timeout (default "
                      "0)"),
           BoolFlag("quiet", "Suppress per-tick stderr progress"),
           BoolFlag("rich",
                    "Render PRD-style TUI: step / progress bar / ETA / sparkline metrics. Auto-disabled when stderr "
                    "isn't a TTY."),
           StringSliceFlag("metric",
                           "(--rich) Metrics to render as sparklines (slash-separated keys, e.g. train/loss, "
                           "train/lr, train/grad_norm). Default: train/loss, train/lr, train/grad_norm, "
                           "train/global_step. Repeatable.")},
          common::BindRun(bindWatchOptions, runWatch)),
      common::StandardRecord(
          finetune_path, "logs", "<job-id>", 1,
          "Tail training-task logs for a fine-tuning job. The default source is the platform's GetTaskLogs action "
          "(system and training-framework output), reachable from any profile; --tail above 1000 is fetched in "
          "batches of 1000. --custom switches to the job's custom-log LQS topic (stdout of RL plugin functions): it "
          "needs an SSO-authenticated profile and an RL job created with --enable-trajectory in a project whose LQS "
          "is enabled, and cannot be combined with --follow. --all pages until the source is exhausted and requires "
          "--output.",
          {IntFlag("tail", "Number of log lines to fetch (default 200; ignored with --all)"),
           BoolFlag("follow", "Keep polling for new lines until interrupted (default source only)"),
           StringFlag("interval", "Poll interval for --follow: duration (5s, 30s) or bare integer seconds (default 5s)"),
           StringFlag("search", "Server-side filter (default source: FilterExpression; --custom: content match)"),
           StringFlag("since", "Only logs newer than this duration (e.g. 30m, 2h, 1h30m)"),
           BoolFlag("json", "Print JSON instead of plain lines"),
           BoolFlag("custom", "Read the job's custom-log LQS topic (RL plugin stdout) instead of GetTaskLogs"),
           StringFlag("function-name", "(--custom) Only lines of this plugin function"),
           BoolFlag("all", "Page until the source is exhausted; requires --output"),
           StringFlag("output", "Write the result to this file and print only a summary")},
          common::BindRun(bindLogsOptions, runLogs)),
      common::StandardRecord(
          capability_path, "get", "", 0,
          "Show which finetune training methods a foundation model (or the source of a custom model) supports. "
          "Pass --model (with an optional --version) for a foundation model, or --model-id for a custom model "
          "(cm-xxx), which resolves to its source foundation model since custom models carry no capability list of "
          "their own. The answer lists supported_types in the command's type names (the ten values of `train "
          "finetune create --type`) and supported_types_wire in the platform's values. With --model an empty "
          "--version returns the primary version only; --version and --model-id are mutually exclusive. Pair it "
          "with `models finetune-config` for the hyperparameter schema of a chosen type.",
          {StringFlag("model", "Foundation model name, e.g. orlim-tolm-1-6-flash. Mutually exclusive with --model-id"),
           StringFlag("version",
                      "Model version, e.g. 250828; empty = primary version only. Mutually exclusive with --model-id "
                      "(cm has its own bound source version)"),
           StringFlag("model-id",
                      "Custom model ID (cm-xxx). Mutually exclusive with --model/--version. Resolves to its source "
                      "FoundationModel and reports that base's capability")},
          common::BindRun(bindCapabilityOptions, runCapabilityGet)),
      common::StandardRecord(
          finetune_path, "pricing", "", 0,
          "Get fine-tuning unit price for a foundation model. The model's charge items are filtered to those "
          "matching --type: lora, lora-sft, dpo-lora, grpo-lora and opd-lora mean LoRA fine-tuning; sft, dpo, "
          "grpo, ppo, opd and pt mean full-model fine-tuning. An empty --type returns all fine-tuning charge items. "
          "With --type the model's capability is checked first and a type the model does not support is refused, "
          "since a generic price for an unsupported method would mislead.",
          {StringFlag("model", "Foundation model name, e.g. orlim-tolm-1-6-flash", true),
           StringFlag("type",
                      "Customization type: sft | lora | lora-sft | dpo | dpo-lora | grpo | grpo-lora | ppo | opd | "
                      "opd-lora | pt; empty = all"),
           StringFlag("region", "Price region, defaults to active profile region")},
          common::BindRun(bindFinetunePricingOptions, runFinetunePricing)),
      common::StandardRecord(
          trajectory_path, "list", "<job-id>", 1,
          "List RL rollout trajectories for a fine-tuning job. Reads the job's trajectory LQS topic directly. Prints "
          "a summary per entry by default (~150 B/entry); --full prints the heavy form (~3KB/entry, full reasoning "
          "chains); --output writes full entries to a file and keeps stdout small. Requires an SSO-authenticated "
          "profile.",
          {IntFlag("step", "Only entries of this step (when > 0)"),
           StringFlag("phase", "Only entries of this phase (train | eval)"),
           StringFlag("sample-id", "Only entries of this sample id (smpl-...)"),
           StringFlag("query", "Raw LQS query; replaces --step / --phase / --sample-id"),
           IntFlag("limit", "Max entries (default 1000; ignored with --all)"),
           StringFlag("since", "Time window back from now (e.g. 30m, 2h, 24h; default 30 days)"),
           BoolFlag("full", "Print full entries"),
           BoolFlag("all", "Page until the topic is exhausted; requires --output"),
           StringFlag("output", "Write full entries to this file and print only the metadata")},
          common::BindRun(bindTrajectoryListOptions, runTrajectoryList)),
      common::StandardRecord(
          trajectory_path, "get", "<job-id>", 1,
          "Fetch a single rollout trajectory record (always full content; one record is ~3KB). Select it with either "
          "--sample-id (exact match) or --step with --index (rollout within the step, newest first). Requires an "
          "SSO-authenticated profile, like `trajectory list`.",
          {StringFlag("sample-id", "Exact sample id"), IntFlag("step", "Step of the rollout"),
           IntFlag("index", "Rollout within the step, from 0 (newest first; default 0)"),
           StringFlag("since", "Time window back from now (e.g. 30m, 2h, 24h; default 30 days)"),
           StringFlag("output", "Also write the result to this file")},
          common::BindRun(bindTrajectoryGetOptions, runTrajectoryGet)),
      common::StandardRecord(
          artifacts_path, "list", "<mcj-id>", 1,
          "List training artifacts of a fine-tuning job (Outputs[] projection: artifact_name / export_status / "
          "custom_model_name / custom_model_id / create_time). Use `--format table` to pick one by eye. "
          "Custom-model names are filled by concurrent lookups unless `--lite` is given.",
          {StringFlag("format", "Output format: json (default) | table"),
           BoolFlag("lite", "Skip per-cm GetCustomModel name lookup. Faster but custom_model_name will be empty.")},
          common::BindRun(bindArtifactsListOptions, runArtifactsList)),
      common::StandardRecord(
          artifacts_path, "export", "<mcj-id>", 1,
          "Export one or more mcj outputs (e.g. global_step_2) as deployable cm-* entities. Returns `{job_id, "
          "items[]}` with each item's custom model name, id and export status. Final name = "
          "`<prefix>_<artifact-name>` when --custom-model-name-prefix is set. Use `zarncli train finetune "
          "artifacts list <mcj-id>` to find the artifact names.",
          {StringSliceFlag("artifact-name", "Artifact (output) name to export, e.g. global_step_2. Repeatable."),
           StringFlag("custom-model-name-prefix",
                      "Prefix for the resulting cm-* name. Final name = `<prefix>_<artifact-name>`. Empty = leave "
                      "the backend default.")},
          common::BindRun(bindArtifactsExportOptions, runArtifactsExport)),
      common::StandardRecord(
          lqs_config_path, "get", "", 0,
          "Show project-level finetune LQS state: whether LQS is enabled and the four topic ids (trajectory / "
          "custom / trace / explainability) used to back `--enable-trajectory` / RL plugin logs / trace / "
          "explainability data. The project defaults to the active profile's project.",
          {StringFlag("project-name", kProjectNameHelp)}, common::BindRun(bindLQSGetOptions, runLQSGet)),
      common::StandardRecord(
          lqs_config_path, "enable", "", 0,
          "Enable project-level finetune LQS resources (creates the four post-paid Halv LQS topics — billable). "
          "Needed before any job of the project can record trajectory, custom plugin, trace or token-level data. "
          "Asks for confirmation because it provisions billable resources (`--yes` skips it and is required "
          "without a terminal); `--dry-run` previews the request. Sub-account users may lack the permission.",
          {StringFlag("project-name", kProjectNameHelp),
           BoolFlag("yes", "Skip the [y/N] confirm prompt (required when running non-interactively)"),
           BoolFlag("dry-run", "Preview without actually flipping the switch")},
          common::BindRun(bindLQSEnableOptions, runLQSEnable)),
      common::StandardRecord(
          lqs_config_path, "disable", "", 0,
          "Disable project-level finetune LQS (stops new ingestion; existing data is retained per LQS retention). "
          "Use `lqs config delete` to destroy the data.",
          {StringFlag("project-name", kProjectNameHelp), BoolFlag("yes", "Skip the [y/N] confirm prompt")},
          common::BindRun(bindLQSChangeOptions, runLQSDisable)),
      common::StandardRecord(
          lqs_config_path, "delete", "", 0,
          "Permanently delete the project's finetune LQS resources — destroys stored trajectory / custom log / "
          "trace / explainability data. Irreversible; `lqs config enable` creates fresh empty topics afterwards.",
          {StringFlag("project-name", kProjectNameHelp), BoolFlag("yes", "Skip the [y/N] confirm prompt")},
          common::BindRun(bindLQSChangeOptions, runLQSDelete)),
  };
}

}  // namespace zarn::traincmd
