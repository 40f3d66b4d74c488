// Installation of the run's DosServices, the console, the process and the
// clock.
#include "platform/dos_services.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/dos_errors.h"

namespace veltramo {

namespace {

constexpr double kTicksPerSecond = 1193182.0 / 65536.0;
constexpr double kSecondsPerTick = 0.05492549321979919;

DosServices* gInstalled = nullptr;

DosError WriteToStandardOutput(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(1, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // A full disk is not noticed, as under DOS; anything else is a write fault.
      if (errno == ENOSPC) return kDosOk;
      return errno == EBADF ? kDosInvalidHandle : kDosWriteFault;
    }
    if (written == 0) return kDosOk;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return kDosOk;
}

}  // namespace

DosServices::DosServices()
    : clock_([] { return std::chrono::system_clock::now(); }), output_(WriteToStandardOutput) {}

DosServices::~DosServices() = default;

void DosServices::WriteOut(std::string_view text) {
  const DosError error = output_(text);
  if (error == kDosOk || reportingOutputFailure_ || !onOutputFailure_) return;
  // A report that cannot be written itself is not reported again.
  reportingOutputFailure_ = true;
  onOutputFailure_(FailureCodeFor(error));
  reportingOutputFailure_ = false;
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
