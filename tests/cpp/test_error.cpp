// Texts of I/O failures and of record-read failures, and Result's guards.
#include <gtest/gtest.h>

#include <cerrno>

#include "error.hpp"

using namespace trazel;

// IoFailure::os renders the system's message followed by the error number, as in "(os error 2)"
// for ENOENT. The other failure kinds have fixed texts, and Error::message returns its text
// unchanged.
TEST(ErrorText, IoFailures) {
  EXPECT_EQ(Error::from_io(IoFailure::os(ENOENT)).text(), "No such file or directory (os error 2)");
  EXPECT_EQ(Error::from_io(IoFailure::os(EINVAL)).text(), "Invalid argument (os error 22)");
  EXPECT_EQ(Error::from_io(IoFailure::unexpected_eof()).text(), "failed to fill whole buffer");
  EXPECT_EQ(Error::from_io(IoFailure::invalid_seek()).text(), "invalid seek to a negative or overflowing position");
  EXPECT_EQ(Error::message("Channel 3 is not enabled").text(), "Channel 3 is not enabled");
}

// With an empty frame list, a record-read error renders exactly like its bare I/O cause, with no
// backtrace framing.
TEST(ErrorText, RecordReadWithoutFramesIsTheCauseAlone) {
  RecordReadError e{IoFailure::unexpected_eof(), {}};
  EXPECT_EQ(Error::from_record_read(e).text(), "failed to fill whole buffer");
}

// Two frames give a framed listing. The body numbers the frames from 0, puts the cause and the
// innermost frame in ANSI bold, and gives each frame an "at src/structs:<line>" location.
TEST(ErrorText, FramedListingBarsAndBold) {
  RecordReadError e{IoFailure::unexpected_eof(),
                    {FieldFrame::of("scale", "ChannelHeader1000Z", 61), FieldFrame::of("channels", "WfmHeader1000Z", 43)}};
  const std::string top = "\n \u257a" + [] { std::string s; for (int i = 0; i < 20; ++i) s += "\u2501"; return s; }() +
                          "\u2505 Backtrace \u2505";
  const std::string text = Error::from_record_read(e).text();
  // rfind starting at position 0 can only match at the start, so this checks that the text begins
  // with the top bar.
  EXPECT_EQ(text.rfind(top, 0), 0u);
  // Top bar 147 bytes, bottom bar 169 bytes.
  const std::size_t top_end = text.find("\n\n") + 2;
  EXPECT_EQ(top_end, 147u);
  // The last occurrence of the bar's opening characters marks where the bottom bar begins; the
  // remaining length is measured to the end of the text.
  const std::size_t bottom = text.rfind("\n \u257a");
  EXPECT_EQ(text.size() - bottom, 169u);
  const std::string body = text.substr(top_end, bottom - top_end);
  EXPECT_EQ(body,
            " 0: \x1b[1m\x1b[1mError: failed to fill whole buffer\x1b[22m\n"
            "           \x1b[1mWhile parsing field 'scale' in ChannelHeader1000Z\x1b[22m\x1b[22m\n"
            "     at src/structs:61\n"
            " 1: \x1b[1mWhile parsing field 'channels' in WfmHeader1000Z\x1b[22m\n"
            "     at src/structs:43\n");
}

// Reading the error of a success, or the value of a failure, throws InternalFault. Each guard is
// checked once, and dereferencing a success still yields its value.
TEST(ResultGuards, WrongAccessIsAnInternalFault) {
  Result<int> ok = 5;
  Result<int> bad = Error::message("x");
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 5);
  EXPECT_THROW((void)ok.error(), InternalFault);
  EXPECT_THROW((void)bad.value(), InternalFault);
  EXPECT_EQ(bad.error().text(), "x");
}
