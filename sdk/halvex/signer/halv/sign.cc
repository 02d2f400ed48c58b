/*
 * Signs one request in place: it settles a region, a service name and a credentials object, asks
 * the credentials for a signing object, and applies that to the headers or the query. The handler
 * returns nothing, so a failure is stored in the request's Error and ends the work before anything
 * is signed. SignRequestHandler gives the function a name under which it can be pushed onto a Sign
 * handler list.
 */
#include "sdk/halvex/signer/halv/sign.h"

#include "sdk/halvex/base/signer.h"
#include "sdk/halvex/halvexerr/halvexerr.h"

namespace halvex::signer::halv {

void SignSDKRequest(request::Request& r) {
  std::string region = r.ClientInfo.SigningRegion;
  zarn::Ctx ctx = r.Context();
  bool hooked = false;
  DynamicCredentialsValue dyn;
  // At most one hook runs: the metadata hook wins over the error-returning one, which wins over
  // the plain one.
  if (r.Config.DynamicCredentialsWithMeta) {
    hooked = true;
    custom::RequestMetadata meta;
    meta.ServiceName = r.ClientInfo.ServiceName;
    meta.Version = r.ClientInfo.APIVersion;
    meta.Region = r.ClientInfo.SigningRegion;
    meta.Request = r.HTTPRequest;
    auto v = r.Config.DynamicCredentialsWithMeta(ctx, meta);
    if (!v) {
      r.Error = v.error();
      return;
    }
    dyn = *v;
  } else if (r.Config.DynamicCredentialsIncludeError) {
    hooked = true;
    auto v = r.Config.DynamicCredentialsIncludeError(ctx);
    if (!v) {
      r.Error = v.error();
      return;
    }
    dyn = *v;
  } else if (r.Config.DynamicCredentials) {
    hooked = true;
    dyn = r.Config.DynamicCredentials(ctx);
  }
  if (hooked) {
    // Once a hook has run, its region is mandatory; the client's signing region is no fallback
    // even when set.
    if (!dyn.Region || dyn.Region->empty()) {
      r.Error = halvexerr::ErrMissingRegion();
      return;
    }
    region = *dyn.Region;
  } else if (region.empty()) {
    region = StringValue(r.Config.Region);
  }
  std::string service = r.ClientInfo.SigningName.empty() ? r.ClientInfo.ServiceID : r.ClientInfo.SigningName;
  // A hook may supply only a region; null credentials from it select the configured ones.
  credentials::CredentialsPtr creds = dyn.Credentials ? dyn.Credentials : r.Config.Credentials;
  if (!creds) {
    r.Error = halvexerr::New("NoCredentialProviders", "no credentials configured");
    return;
  }
  auto signing = creds->GetBase(region, service);
  if (!signing) {
    r.Error = signing.error();
    return;
  }
  signing->Clock = r.Config.Clock;
  // A nonzero expiry marks a presigned request, whose whole raw query is replaced by the signed
  // one.
  if (r.ExpireTime.count() != 0) {
    r.HTTPRequest->Url.RawQuery = signing->SignUrl(*r.HTTPRequest);
  } else {
    signing->Sign(*r.HTTPRequest);
  }
}

const request::NamedHandler& SignRequestHandler() {
  // Allocated once and never freed, so the reference stays valid even during static destruction.
  static const request::NamedHandler* const kHandler = new request::NamedHandler{"halv.SignRequestHandler", SignSDKRequest};
  return *kHandler;
}

}  // namespace halvex::signer::halv
