// A Modbus server program run in the background for a test: started with its
// arguments, its port read from the "listening on ADDRESS:PORT" line it
// prints, paused and resumed to stall the link, killed to cut it.  POSIX only.
#ifndef SONDEX_TESTS_SUPPORT_SERVER_PROCESS_H_
#define SONDEX_TESTS_SUPPORT_SERVER_PROCESS_H_

#include <string>
#include <vector>

namespace testsupport {

class ServerProcess {
 public:
  ServerProcess() = default;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() { Kill(); }

  // Starts program and waits up to 10 s for its "listening on" line.  False
  // with *error set when it did not come (the program's output included).
  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             std::string* error);
  int Port() const { return port_; }
  bool Running() const { return pid_ > 0; }

  void Pause();   // SIGSTOP: the kernel still accepts connections, nobody answers
  void Resume();  // SIGCONT
  void Kill();    // SIGKILL, then reaped; harmless when not running

 private:
  int pid_ = -1;
  int port_ = 0;
  std::string outputPath_;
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

#endif  // SONDEX_TESTS_SUPPORT_SERVER_PROCESS_H_
