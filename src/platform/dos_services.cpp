// Installation of the run's DosServices, the console, the process and the
// clock.
#include "platform/dos_services.h"


#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/dos_errors.h"

namespace veltramo {

namespace {

constexpr double kTicksPerSecond = 1193182.0 / 65536.0;
constexpr double kSecondsPerTick = 0.05492549321979919;

DosServices* gInstalled = nullptr;

}  // namespace

DosServices::DosServices()
    : clock_([] { return std::chrono::system_clock::now(); }),
      standardOutput_(std::make_unique<StandardOutput>()),
      output_([this](std::string_view bytes) { return standardOutput_->Write(bytes); }) {}

DosServices::~DosServices() = default;

void DosServices::WriteOut(std::string_view text) {
  if (outputLost_) return;
  const DosError error = output_(text);
  if (error != kDosOk) OutputFailed(error);
}

void DosServices::FlushOutput() {
  if (outputLost_) return;
  const DosError error = standardOutput_->Flush();
  if (error != kDosOk) OutputFailed(error);
}

// A report nobody reads any more must not stop the work it reports on.
void DosServices::OutputFailed(DosError error) {
  outputLost_ = true;
  const std::string& why = standardOutput_->failure();
  if (onOutputFailure_) onOutputFailure_(why.empty() ? std::string("DOS error ") + std::to_string(error) : why);
}

std::string DosServices::StorageFailureLine() const {
  for (size_t index = 0; index < drives_.size(); ++index) {
    if (!drives_[index]) continue;
    const std::string error = drives_[index]->StorageFailure();
    if (error.empty()) continue;
    const std::string letter(1, static_cast<char>('A' + index));
    return "drive " + letter + ": the host storage failed (" + error +
           "); the run stopped there. Run it again once the disk is sound and has room: it completes the work.";
  }
  return "";
}

void DosServices::StopOnStorageFailure() const {
  std::string line = StorageFailureLine();
  if (!line.empty()) throw RunEnded{kExitStorageFailed, std::move(line)};
}

std::string DosServices::Environment(const std::string& name) const {
  const auto found = environment_.find(name);
  return found == environment_.end() ? std::string() : found->second;
}

DosServices& Dos() {
  static DosServices fallback;
  return gInstalled != nullptr ? *gInstalled : fallback;
}

ScopedDosServices::ScopedDosServices(DosServices& services) : previous_(gInstalled) {
  gInstalled = &services;
}

ScopedDosServices::~ScopedDosServices() { gInstalled = previous_; }

void WriteOut(const std::string& text) { Dos().WriteOut(text); }

void WriteLine(const std::string& text) { Dos().WriteOut(text + "\r\n"); }

void ExitProgram(int code) {
  Dos().CloseAllFiles();
  throw RunEnded{code};
}

std::string CommandTail() { return Dos().CommandTail(); }

std::string Environment(const std::string& name) { return Dos().Environment(name); }

std::string DateText() {
  const std::time_t now = std::chrono::system_clock::to_time_t(Dos().Now());
  std::tm local{};
  localtime_r(&now, &local);
  char text[40];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", local.tm_mon + 1, local.tm_mday,
                local.tm_year + 1900);
  return text;
}

double Timer() {
  const auto now = Dos().Now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const auto fraction = std::chrono::duration<double>(now - std::chrono::system_clock::from_time_t(seconds));
  const double sinceMidnight =
      local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + fraction.count();
  const double ticks = std::floor(sinceMidnight * kTicksPerSecond);
  return ticks * kSecondsPerTick;
}

uint8_t WindowsMultiplexProbe() { return Dos().WindowsProbe(); }
LongNameProbeReply LongNameDriverProbe() { return Dos().LongNameProbe(); }

}  // namespace veltramo
