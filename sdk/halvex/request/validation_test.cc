/*
 * Pins the exact texts and field paths of validation failures, alone, nested and as a list, and
 * checks that the list's code, message and causes survive the conversion to an SDK error.
 */
#include "sdk/halvex/request/validation.h"

#include <gtest/gtest.h>

#include "sdk/halvex/halvexerr/halvexerr.h"

namespace halvex::request {
namespace {

TEST(ValidationTest, RequiredFieldText) {
  ErrInvalidParams errs("CreateModelCustomizationJobInput");
  errs.Add(NewErrParamRequired("Name"));
  ASSERT_EQ(errs.Len(), 1u);
  EXPECT_EQ(errs.Errs()[0].Error(),
            "ParamRequiredError: missing required field, CreateModelCustomizationJobInput.Name.");
  EXPECT_EQ(errs.Errs()[0].Field(), "CreateModelCustomizationJobInput.Name");
}

TEST(ValidationTest, NestedPathOuterFirst) {
  ErrInvalidParams inner("Inner");
  inner.Add(NewErrParamMinValue("Size", 1));
  ErrInvalidParams middle("Middle");
  middle.AddNested("Inner", inner);
  ErrInvalidParams outer("Outer");
  // The failure arrives with context "Middle" and nested path "Inner"; this call turns them into
  // "Outer" and "Middle.Inner", and the bare field "Size" ends the path.
  outer.AddNested("Middle", middle);
  ASSERT_EQ(outer.Len(), 1u);
  EXPECT_EQ(outer.Errs()[0].Field(), "Outer.Middle.Inner.Size");
  EXPECT_EQ(outer.Errs()[0].Message(), "minimum field value of 1, Outer.Middle.Inner.Size.");
  EXPECT_EQ(outer.Errs()[0].MinValue(), 1);
}

TEST(ValidationTest, ListText) {
  ErrInvalidParams errs("In");
  errs.Add(NewErrParamRequired("A"));
  errs.Add(NewErrParamMaxValue("B", 10));
  EXPECT_EQ(errs.Error(),
            "InvalidParameter: 2 validation error(s) found.\n"
            "- missing required field, In.A.\n"
            "- maximum field value of 10, In.B.\n");
  auto e = errs.ToError();
  EXPECT_EQ(e.Text(), errs.Error());
  EXPECT_EQ(halvexerr::Code(e), "InvalidParameter");
  EXPECT_EQ(halvexerr::Message(e), "2 validation error(s) found.");
  ASSERT_EQ(halvexerr::OrigErrs(e).size(), 2u);
  EXPECT_EQ(halvexerr::Code(halvexerr::OrigErrs(e)[1]), "ParamMaxValueError");
  // The single original error is itself a batch that holds both failures again, under the list's
  // code.
  auto orig = halvexerr::OrigErr(e);
  EXPECT_EQ(halvexerr::Code(orig), "InvalidParameter");
  EXPECT_EQ(halvexerr::OrigErrs(orig).size(), 2u);
  // A failure that was never added to a list has no context, so its path is the field name alone.
  EXPECT_EQ(NewErrParamMinValue("x", 0.5).Message(), "minimum field value of 0.5, x.");
}

}  // namespace
}  // namespace halvex::request
