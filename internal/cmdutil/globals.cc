/*
 * Ties the command line's global flags to the fields of one options record, giving each its name,
 * default and help text.
 */
#include "internal/cmdutil/globals.h"

namespace zarn::cmdutil {

// The flags are handed pointers into `g`, so the record must outlive `flags` and stay at its
// address while a parse can still write to it.
void RegisterGlobalFlags(cmdtree::FlagSet& flags, GlobalOptions& g) {
  flags.AddString("profile", "", "", "Active config profile", &g.Profile);
  flags.AddString("api-key", "", "", "ZARN API key override", &g.APIKey);
  flags.AddString("project-name", "", "", "ZARN project name override", &g.ProjectName);
  flags.AddString("base-url", "", "",
                  "Custom data-plane API base URL (zarnruntime SDK); control-plane connects to OpenKEL directly, see "
                  "--env",
                  &g.BaseURL);
  flags.AddString("region", "", "", "ZARN region override", &g.Region);
  flags.AddString("env", "", "", "Control-plane env profile: \"prod\" | \"stg\" (default: prod)", &g.Env);
  flags.AddString("format", "", "json", "Output format: json", &g.Format);
  flags.AddString("transform", "", "", "Transform output with a GJSON-style path expression", &g.Transform);
  flags.AddBool("page-all", "", false, "Automatically fetch all pages when supported", &g.PageAll);
  // The defaults of 10 pages and 200 milliseconds exist only here; a GlobalOptions that never went
  // through this function holds 0 for both.
  flags.AddInt("page-limit", "", 10, "Maximum pages to fetch with --page-all", &g.PageLimit);
  flags.AddInt("page-delay", "", 200, "Delay in milliseconds between pages", &g.PageDelay);
  flags.AddBool("dry-run", "", false, "Preview request metadata without executing when supported", &g.DryRun);
  flags.AddBool("debug", "", false, "Print request and response debug details to stderr", &g.Debug);
}

}  // namespace zarn::cmdutil
