// The text files the program has open, under their DOS file numbers.
#pragma once

#include <map>
#include <string>

#include "platform/drive_table.h"
#include "platform/text_file.h"

namespace veltramo {

class OpenFiles {
 public:
  explicit OpenFiles(const DriveTable& drives) : drives_(drives) {}

  // Opens a file for reading under the lowest free number (at most 15 open).
  Outcome<int> OpenForInput(const std::string& path);
  // Up to CR (an LF after it consumed), 1Ah ends the file.
  Outcome<std::string> ReadLine(int file);
  Outcome<bool> AtEnd(int file);
  Failure Close(int file);
  void CloseAll() { files_.clear(); }

 private:
  const DriveTable& drives_;
  std::map<int, TextFile> files_;
};

}  // namespace veltramo
