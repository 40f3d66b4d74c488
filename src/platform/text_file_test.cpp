// Lines read as DOS reads them, wherever the reads cut the file.
#include "platform/text_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace veltramo {
namespace {

// A file in memory that gives at most `most` bytes a read, as a host file
// or an image may.
class MemoryInput : public InputFile {
 public:
  MemoryInput(std::string text, size_t most) : text_(std::move(text)), most_(most) {}
  DosResult<size_t> Read(char* buffer, size_t size) override {
    const size_t count = std::min({size, most_, text_.size() - at_});
    std::copy_n(text_.data() + at_, count, buffer);
    at_ += count;
    return {count, kDosOk};
  }

 private:
  std::string text_;
  size_t most_;
  size_t at_ = 0;
};

std::vector<std::string> LinesOf(const std::string& text, size_t most) {
  TextFile file(std::make_unique<MemoryInput>(text, most));
  std::vector<std::string> lines;
  for (DosResult<bool> end = file.AtEnd(); end.error == kDosOk && !end.value; end = file.AtEnd()) {
    const DosResult<std::string> line = file.ReadLine();
    EXPECT_EQ(line.error, kDosOk);
    lines.push_back(line.value);
  }
  return lines;
}

// A file of several pages whose CR LF pairs and 1Ah byte fall on every
// place of a read: each line comes back whole, an LF after a CR never
// starts the next line, and nothing after the 1Ah byte is read.
TEST(TextFile, ReadsTheSameLinesWhereverAReadEnds) {
  std::vector<std::string> expected;
  std::string text;
  for (int i = 0; text.size() < 3 * 4096 + 300; ++i) {
    std::string line(static_cast<size_t>(i * 37 % 301), static_cast<char>('A' + i % 26));
    expected.push_back(line);
    text += line + (i % 3 == 0 ? "\r" : "\r\n");
  }
  expected.emplace_back("LAST");
  text += "LAST\x1A" "AFTER THE END\r\n";
  for (size_t most : {size_t{1}, size_t{2}, size_t{511}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{65536}}) {
    EXPECT_EQ(LinesOf(text, most), expected) << "reads of at most " << most << " bytes";
  }
  // The last line needs no CR.
  EXPECT_EQ(LinesOf("ONE\r\nTWO", 4096), (std::vector<std::string>{"ONE", "TWO"}));
}

}  // namespace
}  // namespace veltramo
