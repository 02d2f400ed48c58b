#include "internal/output/exit.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zarn::output {
namespace {

std::string Envelope(const Error& err) {
  std::ostringstream w;
  WriteErrorEnvelope(w, AsExitError(err));
  return w.str();
}

TEST(ExitErrorTest, APeersHugeMessageIsCutInTheEnvelope) {
  const std::string huge(20 << 20, 'e');
  const std::string text = Envelope(Errorf(1, "api", huge));
  EXPECT_LT(text.size(), 8192u);
  EXPECT_NE(text.find("eee...(truncated)\"\n"), std::string::npos) << text.substr(text.size() - 100);
  const std::string hinted = Envelope(ErrWithHint(1, "api", "m", std::string(20 << 20, 'h')));
  EXPECT_NE(hinted.find("hhh...(truncated)\"\n"), std::string::npos);
  EXPECT_LT(hinted.size(), 8192u);
}

TEST(ExitErrorTest, ValidationEnvelopeByteForByte) {
  Error e = ErrValidation("model is required");
  const ExitError* x = AsExitError(e);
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

TEST(ExitErrorTest, HintKeyOrderAndNoHtmlEscaping) {
  Error e = ErrWithHint(3, "auth", "a <b> & c", "run `zarncli auth login`");
  EXPECT_EQ(Envelope(e),
            "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"auth\",\n    \"message\": \"a <b> & c\",\n"
            "    \"hint\": \"run `zarncli auth login`\"\n  }\n}\n");
}

TEST(ExitErrorTest, TextsAndCodes) {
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
  EXPECT_EQ(Envelope(NewExitError(2, ErrDetail{"", "", ""})),
            "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"\",\n    \"message\": \"\"\n  }\n}\n");
}

TEST(ExitErrorTest, WrappedExitErrorIsFoundWithItsOwnDetail) {
  Error inner = ErrValidation("invalid --modality \"audio\"; must be image or video");
  Error outer = Wrap("gen", inner);
  EXPECT_EQ(outer.Text(), "gen: invalid --modality \"audio\"; must be image or video");
  EXPECT_NE(Envelope(outer).find("\"message\": \"invalid --modality \\\"audio\\\"; must be image or video\""),
            std::string::npos);
  EXPECT_EQ(Envelope(outer).find("hint"), std::string::npos);
  EXPECT_EQ(Envelope(Error::New("plain")), "");
}

}  // namespace
}  // namespace zarn::output
