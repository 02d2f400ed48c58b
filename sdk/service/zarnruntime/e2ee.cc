/*
 * Encrypts a chat request for the model that will serve it. Encrypt asks GetE2eeClient for the
 * model's certificate-backed client, generates a key pair with it, puts the session token in a
 * header and swaps the body for a sealed copy; KeyNonce and Forget then serve whoever reads the
 * answer. GetE2eeClient runs Load once for callers that arrive together, and Load tries the disk
 * cache before the certificate endpoint. mu_ guards the three maps and is not held while a
 * certificate loads.
 */
#include "sdk/service/zarnruntime/e2ee.h"

#include <cstdlib>

#include "base/core/strings.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "sdk/service/zarnruntime/pkg/encryption/chat.h"

namespace halvex::zarnruntime {

ZARN_RECORD_CODEC(EncryptInfo);

namespace {

constexpr std::string_view kCertificatePath = "/e2e/get/certificate";

// A member of a JSON object: the exact key first, then one that differs
// only in letter case.
const nlohmann::json* Member(const nlohmann::json& obj, std::string_view key) {
  if (auto it = obj.find(std::string(key)); it != obj.end()) return &*it;
  // Objects iterate in key order, so the first match wins: asked for "Certificate", a document
  // holding "CERTIFICATE" and "certificate" yields the former.
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (zarn::LowerASCII(it.key()) == zarn::LowerASCII(key)) return &*it;
  }
  return nullptr;
}

}  // namespace

std::string E2eeClient::GetEncryptInfo() const {
  auto text = zarn::jsonx::Encode(zarn::reflect::ToJSON(info), {.indent = 0, .escape_html = true, .trailing_newline = false});
  // A failed encoding gives an empty string, not an error, so Encrypt would then send an empty
  // X-Encrypt-Info.
  return text ? *text : std::string();
}

zarn::Result<std::shared_ptr<const E2eeClient>> NewE2eeClient(std::string_view certificate,
                                                              std::chrono::system_clock::time_point now) {
  auto cipher = encryption::KeyAgreementClient::New(certificate, now);
  if (!cipher) return zarn::Fail(cipher.error());
  encryption::CertInfo cert_info = encryption::GetCertInfo(certificate);
  auto client = std::make_shared<E2eeClient>();
  client->certificate = std::string(certificate);
  client->cipher = std::move(*cipher);
  client->info.ExpireTime = cert_info.expire_time;
  // Both ids must be present; with just one, the client stays an ordinary one and its info carries
  // nothing but the expiry.
  if (!cert_info.ring_id.empty() && !cert_info.key_id.empty()) {
    client->is_kcvm = true;
    client->info.Version = std::string(kKCVMVersion);
    client->info.RingID = cert_info.ring_id;
    client->info.KeyID = cert_info.key_id;
  }
  return std::shared_ptr<const E2eeClient>(std::move(client));
}

E2eeEncrypter::E2eeEncrypter(E2eeOptions options) : options_(std::move(options)) {
  if (!options_.mode) {
    options_.mode = [] {
      const char* v = std::getenv(std::string(kEncryptionModeEnv).c_str());
      return std::string(v ? v : "");
    };
  }
}

// The match is exact and case-sensitive: "kcvm" does not turn the mode on.
bool E2eeEncrypter::KCVM() const { return options_.mode() == "KCVM"; }

// Fails before touching the options if the body is not a chat request or no client can be had. The
// key-nonce is stored under request_id and stays in the map until Forget is called with the same
// id.
zarn::Error E2eeEncrypter::Encrypt(const zarn::Ctx& ctx, std::string_view model_id, const std::string& request_id,
                                   RequestOptions& options) {
  const auto* request = dynamic_cast<const model::CreateChatCompletionRequest*>(options.body.ChatRequest());
  if (request == nullptr) return zarn::Error::New("end-to-end encryption needs a chat completion request");
  auto client = GetE2eeClient(ctx, std::string(model_id), options.header.Get("Authorization"));
  if (!client) return client.error();
  auto pair = (*client)->cipher.GenerateECIESKeyPair();
  if (!pair) return pair.error();
  options.header.Set("X-Session-Token", pair->session_token);
  if (KCVM()) options.header.Set("X-Encrypt-Info", (*client)->GetEncryptInfo());

  // Sealing overwrites strings in place, so it works on a copy; the caller's record keeps its
  // plain text and can be sent again.
  auto copy = encryption::DeepCopyRequest(*request);
  if (!copy) return copy.error();
  // One key and one nonce seal every string of the request and open every
  // chunk of its answer: the serving side derives exactly this pair from the
  // session token, so a nonce per string would not be understood there.
  if (zarn::Error err = encryption::EncryptChatRequest(pair->key_nonce, *copy)) return err;
  {
    std::lock_guard<std::mutex> lock(mu_);
    key_nonces_[request_id] = pair->key_nonce;
  }
  options.body = RequestBody::Of(std::move(*copy));
  return {};
}

std::string E2eeEncrypter::KeyNonce(const std::string& request_id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = key_nonces_.find(request_id);
  return it == key_nonces_.end() ? std::string() : it->second;
}

void E2eeEncrypter::Forget(const std::string& request_id) {
  std::lock_guard<std::mutex> lock(mu_);
  key_nonces_.erase(request_id);
}

zarn::Result<std::shared_ptr<const E2eeClient>> E2eeEncrypter::GetE2eeClient(const zarn::Ctx& ctx,
                                                                             const std::string& model,
                                                                             const std::string& authorization) {
  const bool kcvm = KCVM();
  std::shared_ptr<Flight> flight;
  bool leader = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A remembered client counts only if its kind fits the current mode. After a mode change the
    // call falls through, and the newly loaded client replaces the old one.
    if (auto it = clients_.find(model); it != clients_.end() && it->second->is_kcvm == kcvm) return it->second;
    // Whoever inserts the entry becomes the leader and loads; the others find the entry and wait
    // on its Flight.
    auto [it, inserted] = flights_.try_emplace(model, nullptr);
    if (inserted) it->second = std::make_shared<Flight>();
    flight = it->second;
    leader = inserted;
  }
  if (!leader) {
    std::unique_lock<std::mutex> lock(flight->mu);
    while (!flight->done) {
      if (ctx.Done()) return zarn::Fail(ctx.Err());
      // Nothing signals cv when a waiter's own context ends, so the wait is cut into 50 ms slices
      // to look at ctx again.
      flight->cv.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (flight->err) return zarn::Fail(flight->err);
    return flight->client;
  }

  // The load runs under the leader's context and authorization, and its outcome, failure included,
  // goes to the waiters too.
  auto result = Load(ctx, model, authorization, kcvm);
  {
    // Storing the client and erasing the flight under one lock leaves no gap in which a newcomer
    // sees neither and starts a second load. After a failure both are absent, so the next caller
    // tries again.
    std::lock_guard<std::mutex> lock(mu_);
    if (result) clients_[model] = *result;
    flights_.erase(model);
  }
  {
    // done and the outcome change under the flight's own lock, so a waiter that sees done also
    // sees client or err.
    std::lock_guard<std::mutex> lock(flight->mu);
    flight->done = true;
    if (result) {
      flight->client = *result;
    } else {
      flight->err = result.error();
    }
  }
  flight->cv.notify_all();
  return result;
}

zarn::Result<std::shared_ptr<const E2eeClient>> E2eeEncrypter::Load(const zarn::Ctx& ctx, const std::string& model,
                                                                    const std::string& authorization, bool kcvm) {
  const auto now = zarn::ClockOr(options_.clock).Now();
  auto local = options_.cache.Load(model, kcvm);
  // An unreadable or empty cache entry is no error here; it just leads to the fetch.
  if (local && !local->empty()) {
    if (auto client = NewE2eeClient(*local, now)) return client;
    // A cached certificate that is no longer acceptable is fetched anew.
    options_.cache.Remove(model);
  }
  auto pem = LoadServerCertificate(ctx, model, authorization, kcvm);
  if (!pem) return zarn::Fail(zarn::Error::WithCause("loading Certificate failed: " + pem.error().Text(), pem.error()));
  // A refused certificate never reaches the disk cache.
  auto client = NewE2eeClient(*pem, now);
  if (!client) {
    return zarn::Fail(
        zarn::Error::WithCause("creating E2eeClient failed: " + client.error().Text(), client.error()));
  }
  // A failed save fails the whole load, even though the client is usable. This is where a model
  // name the cache rejects, such as "m.1", surfaces.
  if (zarn::Error err = options_.cache.Save(model, *pem)) {
    return zarn::Fail(zarn::Error::WithCause("saving Certificate failed: " + err.Text(), err));
  }
  return client;
}

zarn::Result<std::string> E2eeEncrypter::LoadServerCertificate(const zarn::Ctx& ctx, const std::string& model,
                                                               const std::string& authorization, bool kcvm) const {
  nlohmann::ordered_json body;
  body["model"] = model;
  if (kcvm) body["type"] = std::string(kKCVMVersion);
  zarn::httpx::Request req;
  req.method = "POST";
  req.url = options_.base_url + std::string(kCertificatePath);
  req.header.Set("Content-Type", "application/json");
  req.header.Set("Accept", "application/json");
  req.header.Set("Authorization", authorization);
  req.header.Set("X-Session-Token", std::string(kCertificatePath));
  req.body = zarn::httpx::Body::FromString(zarn::jsonx::Marshal(nlohmann::json(body)));
  auto wrap = [](const zarn::Error& err) {
    return zarn::Error::WithCause("getting Certificate failed: " + err.Text(), err);
  };
  auto resp = options_.http->Do(ctx, std::move(req));
  if (!resp) return zarn::Fail(wrap(resp.error()));
  auto text = resp->ReadBody();
  if (!text) return zarn::Fail(wrap(text.error()));
  auto j = zarn::jsonx::Parse(*text);
  if (!j) return zarn::Fail(wrap(j.error()));
  if (!j->is_object()) return zarn::Fail(wrap(zarn::Error::New("the certificate answer is not a JSON object")));
  // The HTTP status is not consulted; a refusal is recognised by a non-empty "error" object in the
  // answer.
  if (const nlohmann::json* e = Member(*j, "error"); e && e->is_object() && !e->empty()) {
    // {"message":"no","code":"Denied"} prints as map[code:Denied message:no]: keys sorted, strings
    // unquoted, other values as JSON.
    std::string printed = "map[";
    bool first = true;
    for (auto it = e->begin(); it != e->end(); ++it) {  // keys in order
      if (!first) printed += " ";
      first = false;
      printed += it.key() + ":" + (it->is_string() ? it->get<std::string>() : it->dump());
    }
    return zarn::Fail("getting Certificate failed: " + printed + "]");
  }
  const nlohmann::json* cert = Member(*j, "Certificate");
  if (cert && !cert->is_string() && !cert->is_null()) {
    return zarn::Fail(wrap(zarn::Error::New("the certificate is not a string")));
  }
  // A missing or null certificate comes back as an empty string, which Load hands to NewE2eeClient
  // like any other certificate text.
  return cert && cert->is_string() ? cert->get<std::string>() : std::string();
}

}  // namespace halvex::zarnruntime
