// A signed-in HOME for the local platform: the sign-in of its account with
// exactly what its sign-in service hands out (account, user and STS keys).
//
//   fixtures::WriteSignedInHome(home.Path(), localplatform::SignedInAs(platform.account()));
#pragma once

#include "tests/fixtures/signed_in_home.h"
#include "tests/localplatform/local_platform.h"

namespace zarn::localplatform {

inline fixtures::SignedInOptions SignedInAs(const Account& a) {
  fixtures::SignedInOptions o;
  o.account_id = a.account_id;
  o.user_name = a.user_name;
  o.user_id = a.user_id;
  o.sts_access_key = a.access_key;
  o.sts_secret_key = a.secret_key;
  o.sts_session_token = a.session_token;
  return o;
}

}  // namespace zarn::localplatform
