// The upload service that writes training data into the account's object
// storage. A write goes one of two ways: through an object-storage client
// signed with the session's STS credentials (a missing bucket is created and
// the write tried once more), or, when no STS client can be had, through a
// URL that the console's pre-sign service signs with the session's ID token.
// The multipart operations always take the pre-signed way.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/env.h"
#include "base/core/error.h"
#include "base/httpx/httpx.h"
#include "internal/apiclient/types/types.h"
#include "internal/auth/sts.h"

namespace zarn::cmdutil {
class Factory;
}  // namespace zarn::cmdutil

namespace zarn::obx {
class ClientV2;
}

namespace zarn::obxupload {

struct ObjectRef {
  std::string Bucket;
  std::string Key;
  std::string Region;
};

// A body that can be sent again after a missing bucket was created must
// also be an obx::Seeker.
struct PutInput {
  ObjectRef Object;
  std::shared_ptr<httpx::Reader> Body;
  int64_t Size = 0;           // bytes of Body, sent as the Content-Length
  std::string ContentSHA256;  // hex SHA-256 of Body, optional
  std::string ContentType;    // optional
  int ExpireMinutes = 0;      // life of a pre-signed URL, as given
};

struct PutResult {
  std::string ETag;
  std::string RequestID;
  int StatusCode = 0;
};

struct UploadHandle {
  ObjectRef Object;
  std::string UploadId;
};

struct InitMultipartInput {
  ObjectRef Object;
  std::string ContentType;
  int ExpireMinutes = 0;
};

struct UploadPartInput {
  UploadHandle Handle;
  int PartNumber = 0;
  std::shared_ptr<httpx::Reader> Body;
  int64_t Size = 0;
  std::string ContentSHA256;
  int ExpireMinutes = 0;
};

struct PartETag {
  int PartNumber = 0;
  std::string ETag;
};

struct CompleteMultipartInput {
  UploadHandle Handle;
  std::vector<PartETag> Parts;
  int ExpireMinutes = 0;
};

struct AbortMultipartInput {
  UploadHandle Handle;
  int ExpireMinutes = 0;
};

class Service {
 public:
  virtual ~Service() = default;
  virtual Error AbortMultipart(const Ctx& ctx, const AbortMultipartInput& in) = 0;
  virtual Result<PutResult> CompleteMultipart(const Ctx& ctx, const CompleteMultipartInput& in) = 0;
  virtual Result<UploadHandle> InitMultipart(const Ctx& ctx, const InitMultipartInput& in) = 0;
  virtual Result<PutResult> Put(const Ctx& ctx, const PutInput& in) = 0;
  virtual Result<PartETag> UploadPart(const Ctx& ctx, const UploadPartInput& in) = 0;
};

// What an object-storage client is built for.
struct ClientParams {
  std::string endpoint;  // the regional host
  std::string region;
  auth::HalvSTSCredentials sts;
};
using ClientMaker = std::function<Result<std::shared_ptr<obx::ClientV2>>(const ClientParams&)>;

struct Options {
  // The session's fresh STS credentials. Null: there is no STS way, every
  // write is pre-signed.
  std::function<Result<auth::HalvSTSCredentials>()> load_sts;
  // Null: NewClientV2 with the region, the credentials, 300 s to wait for an
  // answer's headers and 30 s to connect.
  ClientMaker make_client;
  // The regional object-storage host. Null: the host setting of the region.
  std::function<std::string(const std::string& region)> endpoint_for_region;
  // The run's environment, whose host overrides the region's host follows.
  Env env;
  // The pre-signed way's transport. Null: the shared default transport.
  std::shared_ptr<httpx::Transport> transport;
  std::chrono::milliseconds timeout{std::chrono::seconds(600)};
};

std::shared_ptr<Service> NewService(std::shared_ptr<apiclient::types::OBXPreSigner> pre_signer, Options opts = {});

// How a factory builds this service (found by the type; see
// cmdutil::Factory::Service).
Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f);

}  // namespace zarn::obxupload
