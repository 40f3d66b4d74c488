// The one table from DOS errors to the failure codes the program reports.
#include "platform/dos_errors.h"

#include <gtest/gtest.h>

namespace veltramo {
namespace {

// Plain integers, so that cases can also use bare DOS numbers such as 7 or 33.
struct ErrorCase {
  int dosError;
  int failureCode;
};

class FailureCodeForTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(FailureCodeForTest, GivesTheFailureCodeDosReports) {
  EXPECT_EQ(FailureCodeFor(static_cast<DosError>(GetParam().dosError)), GetParam().failureCode);
}

// The expected codes are written out instead of being taken from the table, so changing a listed
// entry there fails the case here.
INSTANTIATE_TEST_SUITE_P(
    DosErrors, FailureCodeForTest,
    ::testing::Values(ErrorCase{kDosInvalidFunction, 75}, ErrorCase{kDosFileNotFound, 53},
                      ErrorCase{kDosPathNotFound, 76}, ErrorCase{kDosTooManyOpenFiles, 67},
                      ErrorCase{kDosAccessDenied, 75}, ErrorCase{kDosInvalidHandle, 51},
                      ErrorCase{7, 241}, ErrorCase{kDosInsufficientMemory, 7}, ErrorCase{10, 241},
                      ErrorCase{kDosInvalidData, 51}, ErrorCase{14, 68}, ErrorCase{kDosInvalidDrive, 68},
                      ErrorCase{kDosCurrentDirectory, 75}, ErrorCase{kDosNotSameDevice, 74},
                      ErrorCase{kDosNoMoreFiles, 53}, ErrorCase{kDosWriteProtected, 70},
                      ErrorCase{20, 68}, ErrorCase{kDosDriveNotReady, 71}, ErrorCase{22, 51},
                      ErrorCase{23, 72}, ErrorCase{24, 51}, ErrorCase{27, 72}, ErrorCase{28, 27},
                      ErrorCase{kDosWriteFault, 72}, ErrorCase{kDosReadFault, 72},
                      ErrorCase{kDosGeneralFailure, 57}, ErrorCase{kDosSharingViolation, 70},
                      ErrorCase{33, 70}),
    [](const ::testing::TestParamInfo<ErrorCase>& tested) {
      // googletest wants unique names of letters, digits and underscores: each DOS error may be
      // listed once, and -1 could not be, as "Error-1" is no valid name.
      return "Error" + std::to_string(tested.param.dosError);
    });

TEST(FailureCodeFor, ErrorsDosDoesNotDefineAreAccessDenied) {
  // The table covers 0 to 33, so 34 is the first number past its end.
  for (const int error : {34, 83, 255, -1}) {
    EXPECT_EQ(FailureCodeFor(static_cast<DosError>(error)), 75) << error;
  }
}

TEST(FailureOf, NoErrorIsNoFailure) {
  // Entry 0 of the table holds 75, so FailureOf must catch kDosOk before looking it up; otherwise
  // success would read as a failure.
  EXPECT_FALSE(FailureOf(kDosOk));
  EXPECT_EQ(FailureOf(kDosPathNotFound).code, 76);
}

}  // namespace
}  // namespace veltramo
