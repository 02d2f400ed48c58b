// The object upload against curl, on loopback, without a signature:
//   upload_bench sink                 serves uploads, prints its host:port, ends at EOF on stdin
//   upload_bench put HOST:PORT FILE   one PutObjectFromFile; prints wall time and peak memory
// bench/upload.sh runs both and curl -T of the same file to the same sink.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "obx/object_write.h"
#include "obx/testing_sink.h"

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
  if (mode != "put" || argc != 4) {
    std::cerr << "usage: upload_bench sink | upload_bench put HOST:PORT FILE\n";
    return 2;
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
