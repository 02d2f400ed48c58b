// The object upload against curl, on loopback, without checking signatures:
//   upload_bench sink                       serves uploads, prints its host:port, ends at EOF on stdin
//   upload_bench put HOST:PORT FILE         one PutObjectFromFile of the client library
//   upload_bench sts HOST:PORT FILE         the training-data upload service's Put by STS (the
//                                           sink's port as the overridden regional host)
//   upload_bench presigned HOST:PORT FILE   the same Put on the presigned road (a URL from an
//                                           in-process pre-signer, sent by the HTTP layer)
// Each upload prints its wall time and peak memory. bench/upload.sh runs them
// and curl -T of the same file to the same sink.
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "internal/service/obx/obx.h"
#include "obx/builder.h"
#include "obx/object_write.h"
#include "obx/testing_sink.h"

namespace {

// Signs nothing: the sink takes any request. The URL names the host the
// upload asked for, as the console's service does.
class LoopbackPreSigner final : public zarn::apiclient::types::OBXPreSigner {
 public:
  zarn::Result<zarn::apiclient::types::OBXPreSignOutput> PreSignOBX(
      const zarn::Ctx&, const zarn::apiclient::types::OBXPreSignInput& in) override {
    std::string url = in.TargetURL;
    url.replace(0, url.find("://"), "http");
    return zarn::apiclient::types::OBXPreSignOutput{url + "?X-Obx-Signature=bench", "bench", in.Region};
  }
};

// One Put of the upload service; `presigned` leaves it without STS.
int ServicePut(const std::string& host_port, const std::string& path, bool presigned, double& secs) {
  using namespace zarn;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    std::perror(path.c_str());
    return 1;
  }
  const std::string port = host_port.substr(host_port.rfind(':') + 1);
  obxupload::Options opts;
  opts.endpoint_for_region = [port](const std::string&) { return "localhost:" + port; };
  if (!presigned) {
    opts.load_sts = [] { return Result<auth::HalvSTSCredentials>(auth::HalvSTSCredentials{"AK", "SK", "TOKEN", 0}); };
  }
  auto svc = obxupload::NewService(std::make_shared<LoopbackPreSigner>(), std::move(opts));
  auto body = obx::FileReader::Open(path);
  if (!body) {
    std::cerr << body.error().Text() << "\n";
    return 1;
  }
  obxupload::PutInput in;
  in.Object = {"bench", "upload.bin", "cn-beijing"};
  in.Body = *body;
  in.Size = st.st_size;
  auto start = std::chrono::steady_clock::now();
  auto out = svc->Put(Ctx::Background(), in);
  secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!out) {
    std::cerr << out.error().Text() << "\n";
    return 1;
  }
  return 0;
}

void PrintCost(double secs) {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("wall_s=%.3f peak_rss_kib=%ld\n", secs, ru.ru_maxrss);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zarn::obx;
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "sink") {
    testing::UploadSink sink;
    std::cout << sink.HostPort() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }
  if ((mode != "put" && mode != "sts" && mode != "presigned") || argc != 4) {
    std::cerr << "usage: upload_bench sink | upload_bench put|sts|presigned HOST:PORT FILE\n";
    return 2;
  }
  if (mode != "put") {
    double secs = 0;
    if (int rc = ServicePut(argv[2], argv[3], mode == "presigned", secs); rc != 0) return rc;
    PrintCost(secs);
    return 0;
  }
  auto client = NewClientV2(std::string("http://") + argv[2]);
  if (!client) {
    std::cerr << client.error().Text() << "\n";
    return 1;
  }
  PutObjectFromFileInput in;
  in.Basic.Bucket = "bench";
  in.Basic.Key = "upload.bin";
  in.FilePath = argv[3];
  auto start = std::chrono::steady_clock::now();
  auto out = PutObjectFromFile(**client, zarn::Ctx::Background(), in);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!out) {
    std::cerr << out.error().Text() << "\n";
    return 1;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("wall_s=%.3f peak_rss_kib=%ld crc=%llu\n", secs, ru.ru_maxrss,
              static_cast<unsigned long long>(out->HashCrc64ecma));
  return 0;
}
