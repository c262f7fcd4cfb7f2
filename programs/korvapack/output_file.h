#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace korvapack {

// The output is written to a temporary file in the target's directory and
// renamed into place only once it is complete, so a failed or interrupted run
// never leaves a partial file under the target's name. SIGINT, SIGTERM and
// SIGHUP remove the temporary file before the program dies of the signal.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { Discard(); }

  // Creates the temporary file. On failure returns false and sets error.
  bool Create(const std::string& target, std::string& error);
  bool Write(std::span<const std::uint8_t> bytes, std::string& error);
  // Moves the complete file to the target's name. Without overwrite an
  // existing target (even one made while this run went on) is left alone.
  bool Commit(bool overwrite, std::string& error);
  void Discard();

  const std::string& TempName() const { return temp_; }

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
};

// Installs the signal handlers that remove a temporary file.
void InstallCleanupHandlers();

}  // namespace korvapack
