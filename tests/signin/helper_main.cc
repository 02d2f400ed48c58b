// A small program over the sign-in flows, run as a separate process by the
// sign-in tests until the auth commands carry these flows:
//   signin_helper start            starts a sign-in without a browser (URL on stdout)
//   signin_helper complete <text>  completes it with the pasted text
//   signin_helper browser          signs in through $BROWSER and the loopback callback
// A result prints its ID token, STS access key and user id on stdout, one
// per line; a failure prints its error on stderr and exits 1.
#include <iostream>
#include <string>

#include "internal/auth/no_browser.h"
#include "internal/auth/oauth.h"

namespace {

int Report(const zarn::Result<zarn::auth::AuthResult>& r) {
  if (!r) {
    std::cerr << r.error().Text() << "\n";
    return 1;
  }
  std::cout << r->IDToken << "\n" << r->STSAccessKey << "\n" << r->UserID << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  // A program of its own, as the tool is: it reads its environment once.
  const zarn::Env env = zarn::Env::FromProcess();
  if (cmd == "start" && argc == 2) {
    auto url = zarn::auth::StartNoBrowserAuth(env);
    if (!url) {
      std::cerr << url.error().Text() << "\n";
      return 1;
    }
    std::cout << *url << "\n";
    return 0;
  }
  if (cmd == "complete" && argc == 3) return Report(zarn::auth::CompleteNoBrowserAuth(argv[2], env));
  if (cmd == "browser" && argc == 2) return Report(zarn::auth::Authenticate(env));
  std::cerr << "usage: signin_helper start | complete <text> | browser\n";
  return 2;
}
