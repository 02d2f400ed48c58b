/*
 * Pins the error envelope to exact bytes, along with the exit codes and texts behind it. Most
 * tests build an error with one of the helpers, print it into a string stream through AsExitError
 * and WriteErrorEnvelope, and compare the result. Size limits and masking are tested with huge
 * messages and a secret set made for the test.
 */
#include "internal/output/exit.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/text/utf8.h"

namespace zarn::output {
namespace {

// Uses the default secret set. An error without an ExitError, or one without a detail, gives "".
std::string Envelope(const Error& err) {
  std::ostringstream w;
  WriteErrorEnvelope(w, AsExitError(err));
  return w.str();
}

TEST(ExitErrorTest, APeersHugeMessageIsCutInTheEnvelope) {
  // 20 << 20 is 20971520 bytes, far above the 8192 that the whole envelope must stay under.
  const std::string huge(20 << 20, 'e');
  const std::string text = Envelope(Errorf(1, "api", huge));
  EXPECT_LT(text.size(), 8192u);
  // The quote and line break after the marker show that the cut was made on the message, before
  // encoding, so the JSON is still closed properly.
  EXPECT_NE(text.find("eee...(truncated)\"\n"), std::string::npos) << text.substr(text.size() - 100);
  const std::string hinted = Envelope(ErrWithHint(1, "api", "m", std::string(20 << 20, 'h')));
  EXPECT_NE(hinted.find("hhh...(truncated)\"\n"), std::string::npos);
  EXPECT_LT(hinted.size(), 8192u);
}

// A peer that echoes the request puts the run's credentials in its message;
// the envelope shows them masked, also where the cut would split one.
TEST(ExitErrorTest, TheRunsSecretsAreMaskedInMessageAndHint) {
  text::SecretSet secrets;
  secrets.Add("STSfixtureSessionToken");
  secrets.Add("sk-0123456789abcdef");
  // Like the helper above, but with this test's own secrets in place of the run's.
  auto envelope = [&](const Error& err) {
    std::ostringstream w;
    WriteErrorEnvelope(w, AsExitError(err), secrets);
    return w.str();
  };
  // Masking keeps the length and shows the first three and last four characters: the 22 of the
  // token become 3, 15 stars and 4, the 19 of the key 3, 12 stars and 4.
  EXPECT_EQ(envelope(ErrWithHint(1, "api", "token STSfixtureSessionToken is invalid",
                                 "key sk-0123456789abcdef was refused")),
            "{\n"
            "  \"ok\": false,\n"
            "  \"error\": {\n"
            "    \"type\": \"api\",\n"
            "    \"message\": \"token STS***************oken is invalid\",\n"
            "    \"hint\": \"key sk-************cdef was refused\"\n"
            "  }\n"
            "}\n");
  // A secret across the point where a huge message is cut.
  const std::string huge = std::string(text::kMaxErrorTextBytes - 5, 'e') + "STSfixtureSessionToken";
  const std::string cut = envelope(Errorf(1, "api", huge));
  // Five bytes of the secret, "STSfi", lie before the limit. Cutting before masking would let them
  // through; masking first turns all but "STS" into stars.
  EXPECT_EQ(cut.find("STSfi"), std::string::npos) << cut.substr(cut.size() - 100);
}

TEST(ExitErrorTest, ValidationEnvelopeByteForByte) {
  Error e = ErrValidation("model is required");
  const ExitError* x = AsExitError(e);
  // ASSERT stops the test here, since the next line reads through the pointer.
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->Code, 2);
  EXPECT_EQ(Envelope(e),
            "{\n"
            "  \"ok\": false,\n"
            "  \"error\": {\n"
            "    \"type\": \"validation\",\n"
            "    \"message\": \"model is required\"\n"
            "  }\n"
            "}\n");
}

// The angle brackets and the ampersand must come out as they are, and the hint after the message.
TEST(ExitErrorTest, HintKeyOrderAndNoHtmlEscaping) {
  Error e = ErrWithHint(3, "auth", "a <b> & c", "run `zarncli auth login`");
  EXPECT_EQ(Envelope(e),
            "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"auth\",\n    \"message\": \"a <b> & c\",\n"
            "    \"hint\": \"run `zarncli auth login`\"\n  }\n}\n");
}

TEST(ExitErrorTest, TextsAndCodes) {
  // `envelope` says whether anything is printed. It follows the presence of a detail, not of a
  // text: "boom" comes from a cause alone and prints nothing, while an empty detail has no text
  // and still prints.
  struct Case {
    Error err;
    int code;
    std::string text;
    bool envelope;
  } cases[] = {
      {NewExitError(1, std::nullopt), 1, "exit 1", false},
      {NewExitError(1, std::nullopt, Error::New("boom")), 1, "boom", false},
      {NewExitError(2, ErrDetail{"", "", ""}), 2, "", true},
      {ErrAuth("not signed in"), 3, "not signed in", true},
      {Errorf(5, "payment_failed", "paid nothing"), 5, "paid nothing", true},
  };
  for (const auto& c : cases) {
    const ExitError* x = AsExitError(c.err);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->Code, c.code);
    EXPECT_EQ(c.err.Text(), c.text);
    EXPECT_EQ(!Envelope(c.err).empty(), c.envelope) << c.text;
  }
  // Type and message are written even when empty; only the hint is left out.
  EXPECT_EQ(Envelope(NewExitError(2, ErrDetail{"", "", ""})),
            "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"\",\n    \"message\": \"\"\n  }\n}\n");
}

// Wrapping changes the error's text but not the envelope: "gen: " appears in Text(), while the
// message printed is still the inner detail's.
TEST(ExitErrorTest, WrappedExitErrorIsFoundWithItsOwnDetail) {
  Error inner = ErrValidation("invalid --modality \"audio\"; must be image or video");
  Error outer = Wrap("gen", inner);
  EXPECT_EQ(outer.Text(), "gen: invalid --modality \"audio\"; must be image or video");
  EXPECT_NE(Envelope(outer).find("\"message\": \"invalid --modality \\\"audio\\\"; must be image or video\""),
            std::string::npos);
  EXPECT_EQ(Envelope(outer).find("hint"), std::string::npos);
  // A plain error has no ExitError in its chain, so AsExitError gives nullptr and the writer stays
  // silent.
  EXPECT_EQ(Envelope(Error::New("plain")), "");
}

}  // namespace
}  // namespace zarn::output
