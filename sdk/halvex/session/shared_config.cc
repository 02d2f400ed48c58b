/*
 * Turns environment variables and shared INI files into the settings and credential cache of a
 * session. envConfigLoad reads the variables into one record; loadSharedConfig parses the files,
 * merges one profile across them in order, and follows source_profile links into a chain of
 * sharedConfig objects. resolveCredentials then chooses between the two records and hands out
 * credentials. A set of visited profile names is shared by the whole recursion, which is what ends
 * cyclic links. Merging depends on file order, since a later file overrides an earlier one.
 */
#include "sdk/halvex/session/shared_config.h"

#include <cstdlib>

#include "sdk/halvex/credentials/processcreds/provider.h"
#include "sdk/halvex/halvexerr/halvexerr.h"
#include "sdk/internal/shareddefaults/shareddefaults.h"

namespace halvex::session {

// Building a std::string from a null pointer is undefined, so the unset case is handled apart.
// Unset and empty variables look the same to callers, and the returned copy is unaffected by later
// changes to the environment.
std::string EnvVar(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

namespace {

// The first non-empty of the named variables.
std::string FirstEnv(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    std::string v = EnvVar(n);
    // A variable set to "" does not hide the next name: with HALVSTACK_ACCESS_KEY_ID="" and
    // HALVSTACK_ACCESS_KEY="AK" the result is "AK".
    if (!v.empty()) return v;
  }
  return "";
}

// Matches exact spellings, with no trimming or case folding; "yes", "on" and "tRUE" all count as
// false.
bool ParseBoolTrue(const std::string& v) {
  return v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True";
}

}  // namespace

EnvConfig loadEnvConfig() { return envConfigLoad(ParseBoolTrue(EnvVar("HALVSTACK_SDK_LOAD_CONFIG"))); }

// The flag governs only SharedConfigEnabled and the fallback names for region and profile.
// Credentials, file paths and endpoint settings are read the same way whether it is on or off.
EnvConfig envConfigLoad(bool enable_shared_config) {
  EnvConfig cfg;
  cfg.SharedConfigEnabled = enable_shared_config;

  credentials::Value creds;
  // Each half falls back on its own, so the ID may come from its second name while the secret
  // comes from its first.
  creds.AccessKeyID = FirstEnv({"HALVSTACK_ACCESS_KEY_ID", "HALVSTACK_ACCESS_KEY"});
  creds.SecretAccessKey = FirstEnv({"HALVSTACK_SECRET_ACCESS_KEY", "HALVSTACK_SECRET_KEY"});
  // A pair is kept whole or not at all. With just one half set, cfg.Creds stays empty and the
  // session token is not read, so later HasKeys checks see no environment credentials.
  if (creds.HasKeys()) {
    creds.SessionToken = EnvVar("HALVSTACK_SESSION_TOKEN");
    creds.ProviderName = "EnvConfigCredentials";
    cfg.Creds = std::move(creds);
  }

  if (enable_shared_config) {
    cfg.Region = FirstEnv({"HALVSTACK_REGION", "HALVSTACK_DEFAULT_REGION"});
    cfg.Profile = FirstEnv({"HALVSTACK_PROFILE", "HALVSTACK_DEFAULT_PROFILE"});
  } else {
    cfg.Region = EnvVar("HALVSTACK_REGION");
    cfg.Profile = EnvVar("HALVSTACK_PROFILE");
  }

  cfg.SharedCredentialsFile = EnvVar("HALVSTACK_SHARED_CREDENTIALS_FILE");
  if (cfg.SharedCredentialsFile.empty()) cfg.SharedCredentialsFile = shareddefaults::SharedCredentialsFilename();
  cfg.SharedConfigFile = EnvVar("HALVSTACK_CONFIG_FILE");
  if (cfg.SharedConfigFile.empty()) cfg.SharedConfigFile = shareddefaults::SharedConfigFilename();

  cfg.CABundlePath = EnvVar("HALVSTACK_CA_BUNDLE");
  // Three outcomes are kept apart: unset or empty leaves the optional without a value, exactly
  // "false" gives false, and anything else gives true, including "0" and "FALSE".
  if (std::string state = EnvVar("HALVSTACK_ENABLE_ENDPOINT_CONFIG_STATE"); !state.empty()) {
    cfg.EndpointConfigState = state != "false";
  }
  cfg.EndpointConfigPath = EnvVar("HALVSTACK_ENDPOINT_CONFIG_PATH");
  return cfg;
}

// Keeps the parser's error as the cause, so the final text holds both the file name and the
// reason, joined by "caused by".
zarn::Error SharedConfigLoadError(const std::string& filename, const zarn::Error& err) {
  return halvexerr::New("SharedConfigLoadError", "failed to load config file, " + filename, err);
}

// The code string is a contract with IsSharedConfigProfileNotExistsError, which setFromIniFiles
// uses to tell an absent profile from a real failure. Change both together.
zarn::Error SharedConfigProfileNotExistsError(const std::string& profile) {
  return halvexerr::New("SharedConfigProfileNotExistsError", "failed to get profile, " + profile);
}

zarn::Error SharedConfigAssumeRoleError(const std::string& role_arn, const std::string& source_profile) {
  return halvexerr::New("SharedConfigAssumeRoleError", "failed to load assume role for " + role_arn +
                                                           ", source profile " + source_profile +
                                                           " has no shared credentials");
}

zarn::Error CredentialRequiresARNError(const std::string& type, const std::string& profile) {
  return halvexerr::New("CredentialRequiresARNError",
                        "credential type " + type + " requires role_arn, profile " + profile);
}

const zarn::Error& ErrSharedConfigSourceConflict() {
  // A function-local static is built on first call, which avoids depending on the initialisation
  // order of other globals, and the returned reference stays valid between calls.
  static const zarn::Error e =
      halvexerr::New("SharedConfigErr", "only source profile or credential source can be specified, not both");
  return e;
}

const zarn::Error& ErrSharedConfigBadCredentialSource() {
  static const zarn::Error e = halvexerr::New(
      "SharedConfigErr", "credential source values must be EcsContainer, Ec2InstanceMetadata, or Environment");
  return e;
}

// Compares the code and not the text, since the text varies with the profile name. setFromIniFiles
// also passes it the empty error of a successful call, which must not match.
bool IsSharedConfigProfileNotExistsError(const zarn::Error& err) {
  return halvexerr::Code(err) == "SharedConfigProfileNotExistsError";
}

void updateString(std::string& field, const ini::Section& section, const std::string& key) {
  // Leaving the field alone when the key is absent is what lets values from an earlier file
  // survive a later one that does not mention them.
  if (!section.Has(key)) return;
  field = section.String(key);
}

// Keeps the order of the names, on which overriding depends. The result can be shorter than the
// input, even empty, because absent files are left out; one that opens but does not parse fails
// the whole load.
zarn::Result<std::vector<sharedConfigFile>> loadSharedConfigIniFiles(const std::vector<std::string>& files) {
  std::vector<sharedConfigFile> out;
  out.reserve(files.size());
  for (const auto& name : files) {
    auto sections = ini::OpenFile(name);
    if (!sections) {
      // A file that cannot be opened or read is simply not there.
      if (halvexerr::Code(sections.error()) == "FailedRead") continue;
      return zarn::Fail(SharedConfigLoadError(name, sections.error()));
    }
    out.push_back(sharedConfigFile{name, std::move(*sections)});
  }
  return out;
}

zarn::Result<sharedConfig> loadSharedConfig(const std::string& profile, const std::vector<std::string>& files,
                                            bool extra_keys) {
  std::string name = profile.empty() ? "default" : profile;
  auto parsed = loadSharedConfigIniFiles(files);
  if (!parsed) return zarn::Fail(parsed.error());
  sharedConfig cfg;
  // Starts empty for each load, so cycle detection never carries over from one profile lookup to
  // the next.
  std::set<std::string> visited;
  if (zarn::Error e = setFromIniFiles(visited, name, *parsed, extra_keys, cfg)) return zarn::Fail(e);
  return cfg;
}

namespace {

// Any one source is enough, be it a key pair or a pointer to another source. A section holding
// just a region does not qualify and cannot serve as a source profile.
bool HasCredentials(const sharedConfig& c) {
  return !c.SourceProfileName.empty() || !c.CredentialSource.empty() || !c.CredentialProcess.empty() ||
         !c.WebIdentityTokenFile.empty() || c.Creds.HasKeys();
}

}  // namespace

// Works in three steps: merge the profile from all files into cfg, check that its role and source
// settings fit together, then load the linked source profile by recursion. The checks run on the
// merged result, so a role in one file may complete a source named in another.
zarn::Error setFromIniFiles(std::set<std::string>& visited, const std::string& profile,
                            const std::vector<sharedConfigFile>& files, bool extra_keys, sharedConfig& cfg) {
  size_t missing = 0;
  zarn::Error last_missing;
  for (const auto& f : files) {
    zarn::Error e = setFromIniFile(profile, f, extra_keys, cfg);
    if (!e) continue;
    if (IsSharedConfigProfileNotExistsError(e)) {
      last_missing = e;
      ++missing;
      continue;
    }
    return e;
  }
  // A profile has to be in at least one file, not in each of them. When no file could be opened
  // there is nothing to search, and empty settings are returned without an error.
  if (!files.empty() && missing == files.size()) return last_missing;

  if (visited.count(profile)) {
    // A second visit ends a cycle of source_profile links: this profile's
    // own credentials are used.
    cfg.RoleARN.clear();
    cfg.ExternalID.clear();
    cfg.MFASerial.clear();
    cfg.RoleSessionName.clear();
    // Without a link the recursion below is skipped. For a -> b -> a, the second load of a arrives
    // here, keeps its own key pair and becomes the source of b.
    cfg.SourceProfileName.clear();
  } else {
    std::string type;
    if (!cfg.SourceProfileName.empty()) {
      type = "source_profile";
    } else if (!cfg.CredentialSource.empty()) {
      type = "credential_source";
    } else if (!cfg.WebIdentityTokenFile.empty()) {
      type = "web_identity_token_file";
    }
    // These three sources are accepted only together with a role. A plain key pair or a
    // credential_process needs none.
    if (!type.empty() && cfg.RoleARN.empty()) return CredentialRequiresARNError(type, profile);
  }
  // Must come before the recursion: a profile naming itself as its source would otherwise never be
  // recognised and would recurse without end.
  visited.insert(profile);

  // Each bool adds 0 or 1. A profile with both credential_process and credential_source sums to 2
  // and is refused. A key pair is not counted, so it may stand beside one of these sources.
  int sources = !cfg.SourceProfileName.empty() + !cfg.CredentialSource.empty() + !cfg.CredentialProcess.empty() +
                !cfg.WebIdentityTokenFile.empty();
  if (sources > 1) return ErrSharedConfigSourceConflict();

  if (!cfg.SourceProfileName.empty()) {
    cfg.CredentialSource.clear();
    cfg.CredentialProcess.clear();
    cfg.WebIdentityTokenFile.clear();
    // A key pair passes the count above, so it can still be set here. It is dropped because the
    // linked profile supplies the credentials.
    cfg.Creds = credentials::Value{};

    // Loaded into a separate object so that the linked profile's region or role does not mix with
    // this one's.
    auto src = std::make_shared<sharedConfig>();
    zarn::Error e = setFromIniFiles(visited, cfg.SourceProfileName, files, extra_keys, *src);
    // Checked before the general case so that a dangling link is reported as a role problem with
    // both names. A dangling link further down the chain already carries that code and passes
    // through unchanged.
    if (IsSharedConfigProfileNotExistsError(e)) return SharedConfigAssumeRoleError(cfg.RoleARN, cfg.SourceProfileName);
    if (e) return e;
    if (!HasCredentials(*src)) return SharedConfigAssumeRoleError(cfg.RoleARN, cfg.SourceProfileName);
    cfg.SourceProfile = std::move(src);
  }
  return {};
}

zarn::Error setFromIniFile(const std::string& profile, const sharedConfigFile& file, bool extra_keys,
                           sharedConfig& cfg) {
  // Within one file the bare name wins over the "profile " form, and the two sections are not
  // merged.
  const ini::Section* section = file.IniData.Find(profile);
  if (!section) section = file.IniData.Find("profile " + profile);
  if (!section) return SharedConfigProfileNotExistsError(profile);

  // Without extra_keys neither source_profile nor region is read, so no links are followed. The
  // settings after this block are read either way.
  if (extra_keys) {
    updateString(cfg.RoleARN, *section, "role_qrn");
    updateString(cfg.ExternalID, *section, "external_id");
    updateString(cfg.MFASerial, *section, "mfa_serial");
    updateString(cfg.RoleSessionName, *section, "role_session_name");
    updateString(cfg.SourceProfileName, *section, "source_profile");
    updateString(cfg.CredentialSource, *section, "credential_source");
    updateString(cfg.Region, *section, "region");
  }
  updateString(cfg.CredentialProcess, *section, "credential_process");
  updateString(cfg.WebIdentityTokenFile, *section, "web_identity_token_file");

  credentials::Value creds;
  creds.AccessKeyID = section->String("halvex_access_key_id");
  creds.SecretAccessKey = section->String("halvex_secret_access_key");
  creds.SessionToken = section->String("halvex_session_token");
  creds.ProviderName = "SharedConfigCredentials: " + file.Filename;
  // The pair replaces the earlier one as a whole, token and provider name included. A later file
  // with only an ID leaves the earlier pair in place, so an ID and a secret from different files
  // are never combined.
  if (creds.HasKeys()) cfg.Creds = std::move(creds);

  // The guard keeps "not configured" distinct from false and preserves the value of an earlier
  // file.
  if (section->Has("endpoint_config_state")) cfg.EndpointConfigState = section->Bool("endpoint_config_state");
  updateString(cfg.EndpointConfigPath, *section, "endpoint_config_path");
  return {};
}

zarn::Result<credentials::CredentialsPtr> resolveCredentials(const CredentialResolveOptions& opts,
                                                             const EnvConfig& env, const sharedConfig& shared) {
  // Looks at the profile from the options, not at env.Profile: naming a profile through
  // HALVSTACK_PROFILE does not displace an environment key pair.
  if (opts.profile.empty() && env.Creds.HasKeys()) {
    return credentials::NewCredentials(std::make_shared<credentials::StaticProvider>(env.Creds));
  }
  return resolveCredsFromProfile(opts, env, shared);
}

zarn::Result<credentials::CredentialsPtr> resolveCredsFromProfile(const CredentialResolveOptions& opts,
                                                                  const EnvConfig& env, const sharedConfig& shared) {
  // Follows the links to the last profile, whose SourceProfile is null. The chain is finite
  // because setFromIniFiles cuts cycles while loading. From there the order is key pair, process,
  // then named source.
  if (shared.SourceProfile) return resolveCredsFromProfile(opts, env, *shared.SourceProfile);
  if (shared.Creds.HasKeys()) {
    return credentials::NewCredentials(std::make_shared<credentials::StaticProvider>(shared.Creds));
  }
  if (!shared.CredentialProcess.empty()) return credentials::processcreds::NewCredentials(shared.CredentialProcess);
  if (!shared.CredentialSource.empty()) {
    if (shared.CredentialSource == "Environment") {
      // Reached even when the options name a profile, so such a profile can still send the lookup
      // back to the environment pair.
      return credentials::NewCredentials(std::make_shared<credentials::StaticProvider>(env.Creds));
    }
    return zarn::Fail(ErrSharedConfigBadCredentialSource());
  }
  // No source at all: a chain that fails on first use.
  std::vector<std::shared_ptr<credentials::Provider>> providers = {
      std::make_shared<credProviderError>(
          halvexerr::New("EnvAccessKeyNotFound", "failed to find credentials in the environment.")),
      std::make_shared<credProviderError>(
          halvexerr::New("SharedCredsLoad", "failed to load profile, " + env.Profile + ".")),
  };
  // Returns a usable object rather than an error, which lets a session be created without
  // credentials; the failure appears when they are first requested.
  return credentials::NewCredentials(
      std::make_shared<credentials::ChainProvider>(std::move(providers), opts.chain_verbose_errors));
}

}  // namespace halvex::session
