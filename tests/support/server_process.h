// A Modbus server program run in the background for a test: started with its
// arguments, its port read from the "listening on ADDRESS:PORT" line it
// prints (or its device from a "serial line on PATH" line; startup_line.h),
// paused and resumed to stall the link, killed to cut it.  POSIX only.
#ifndef SONDEX_TESTS_SUPPORT_SERVER_PROCESS_H_
#define SONDEX_TESTS_SUPPORT_SERVER_PROCESS_H_

#include <string>
#include <vector>

#include "tests/support/process.h"

#if !defined(_WIN32)

namespace testsupport {

class ServerProcess {
 public:
  // Starts program and waits up to 10 s for its "listening on" or "serial
  // line on" line, skipping the lines before it.  False with *error set when
  // neither came (what it printed instead included).
  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             std::string* error);
  // Starts program and waits up to 10 s for a line that begins with prefix
  // ("rtu listening on ", "serial line on "), skipping the lines before it;
  // *rest gets what follows the prefix.  False with *error set as for Start.
  bool StartUntil(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& prefix, std::string* rest, std::string* error);
  // After Start's "listening on" line, or StartUntil's ADDRESS:PORT line.
  int Port() const { return port_; }
  // After Start's "serial line on" line: the device.
  const std::string& SerialLine() const { return serialLine_; }
  bool Running() const { return running_; }  // it started and printed its line

  void Pause() { process_.Pause(); }    // the kernel still accepts connections, nobody answers
  void Resume() { process_.Resume(); }
  void Kill() { process_.Kill(); }  // harmless when not running

 private:
  // Starts program and waits up to 10 s for a line that begins with one of
  // prefixes; *rest gets what follows it.  The prefix's index, or -1 with
  // *error set and the program killed.
  int Launch(const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& prefixes, std::string* rest, std::string* error);

  BackgroundProcess process_;
  int port_ = 0;
  std::string serialLine_;
  bool running_ = false;
};

// A port on 127.0.0.1 where nothing listens: bound, then released.
int RefusedPort();

// A socket listening on 127.0.0.1 that never accepts: connects succeed (the
// kernel completes them) and nothing is ever answered.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  int Port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

}  // namespace testsupport

#endif  // !_WIN32

#endif  // SONDEX_TESTS_SUPPORT_SERVER_PROCESS_H_
