// Settings a session takes from outside its configuration: the HALVSTACK_
// environment variables and the shared INI files (credentials and config)
// whose sections are named profiles; links between profiles, and the
// credential cache that the settings lead to.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/core/error.h"
#include "sdk/halvex/credentials/credentials.h"
#include "sdk/internal/ini/ini.h"

namespace halvex::session {

struct EnvConfig {
  credentials::Value Creds;
  std::string Region;
  std::string Profile;
  bool SharedConfigEnabled = false;
  std::string SharedCredentialsFile;
  std::string SharedConfigFile;
  std::string CABundlePath;
  std::optional<bool> EndpointConfigState;
  std::string EndpointConfigPath;
};

// A process variable's value; "" when it is not set.
std::string EnvVar(const char* name);

// The environment, with the shared configuration switched by
// HALVSTACK_SDK_LOAD_CONFIG.
EnvConfig loadEnvConfig();
EnvConfig envConfigLoad(bool enable_shared_config);

struct sharedConfig {
  credentials::Value Creds;
  std::string CredentialSource;
  std::string CredentialProcess;
  std::string WebIdentityTokenFile;
  std::string RoleARN;
  std::string RoleSessionName;
  std::string ExternalID;
  std::string MFASerial;
  std::string SourceProfileName;
  std::shared_ptr<sharedConfig> SourceProfile;  // the linked profile, or none
  std::string Region;
  std::optional<bool> EnableEndpointDiscovery;  // read by nothing
  std::optional<bool> CSMEnabled;               // never filled
  std::string CSMHost;
  std::string CSMPort;
  std::string CSMClientID;
  std::optional<bool> EndpointConfigState;
  std::string EndpointConfigPath;
};

struct sharedConfigFile {
  std::string Filename;
  ini::Sections IniData;
};

// The profile's settings from the files, in order (later files override
// earlier ones key by key). Unreadable files are skipped; a file that does
// not parse fails with SharedConfigLoadError.
zarn::Result<sharedConfig> loadSharedConfig(const std::string& profile, const std::vector<std::string>& files,
                                            bool extra_keys);
zarn::Result<std::vector<sharedConfigFile>> loadSharedConfigIniFiles(const std::vector<std::string>& files);
zarn::Error setFromIniFiles(std::set<std::string>& visited, const std::string& profile,
                            const std::vector<sharedConfigFile>& files, bool extra_keys, sharedConfig& cfg);
zarn::Error setFromIniFile(const std::string& profile, const sharedConfigFile& file, bool extra_keys,
                           sharedConfig& cfg);
// Sets `field` from the key when the section has it, even to "".
void updateString(std::string& field, const ini::Section& section, const std::string& key);

// Errors of the shared files, all SDK errors with these codes.
zarn::Error SharedConfigLoadError(const std::string& filename, const zarn::Error& err);
zarn::Error SharedConfigProfileNotExistsError(const std::string& profile);
zarn::Error SharedConfigAssumeRoleError(const std::string& role_arn, const std::string& source_profile);
zarn::Error CredentialRequiresARNError(const std::string& type, const std::string& profile);
const zarn::Error& ErrSharedConfigSourceConflict();
const zarn::Error& ErrSharedConfigBadCredentialSource();
bool IsSharedConfigProfileNotExistsError(const zarn::Error& err);

// A provider that always fails with one error.
class credProviderError : public credentials::Provider {
 public:
  explicit credProviderError(zarn::Error err) : Err(std::move(err)) {}
  bool IsExpired() override { return true; }
  zarn::Result<credentials::Value> Retrieve() override { return zarn::Fail(Err); }
  zarn::Error Err;
};

// What credential resolution needs of the session besides the two records.
struct CredentialResolveOptions {
  bool chain_verbose_errors = false;  // the configuration's CredentialsChainVerboseErrors
  std::string profile;                // the session options' profile
};

// An environment key pair wins unless the options name a profile.
zarn::Result<credentials::CredentialsPtr> resolveCredentials(const CredentialResolveOptions& opts,
                                                             const EnvConfig& env, const sharedConfig& shared);
zarn::Result<credentials::CredentialsPtr> resolveCredsFromProfile(const CredentialResolveOptions& opts,
                                                                  const EnvConfig& env, const sharedConfig& shared);

}  // namespace halvex::session
