// Serves the register map (docs/register-map.md) over the controller model:
// one decoded request in, one answer, exception, silence or "close" out.
// No sockets and no clock: the caller brings the model up to the present
// before each request and owns the thread that calls Handle.
#ifndef SONDEX_SIMULATOR_REQUEST_HANDLER_H_
#define SONDEX_SIMULATOR_REQUEST_HANDLER_H_

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "controller_protocol/register_map.h"
#include "simulator/controller_model.h"
#include "controller_protocol/modbus_frame.h"

namespace sim {

using protocol::AppendBe16;
using protocol::EncodeAnswer;
using protocol::EncodeException;
using protocol::FrameReader;
using protocol::ReadBe16;
using protocol::ReadStatus;
using protocol::Request;

// What belongs to one connection: its page buffer (1000..1117), zeroed when
// the connection opens.
struct Session {
  std::array<uint16_t, protocol::kPageWords> pageBuffer{};
};

enum class Disposition {
  Answer,  // send frame
  Silent,  // another unit id: send nothing
  Close,   // a body that does not match its function: drop the connection
};

struct Response {
  Disposition disposition = Disposition::Silent;
  std::vector<uint8_t> frame;  // a whole frame, header included, for Answer
};

class RequestHandler {
 public:
  // model must outlive the handler; slaveId is the unit id answered besides 255.
  RequestHandler(ControllerModel* model, uint8_t slaveId);

  // From then on every request that touches address is answered with
  // exception code and changes nothing (a fault for testing clients).
  void ForceException(uint16_t address, uint8_t code);

  // Handles one request for the connection whose state is session.  A
  // refused request changes neither the model, the session nor the
  // controller's registers.
  Response Handle(const Request& request, Session* session);

  uint16_t CommandCount() const { return commandCount_; }

 private:
  Response Read(const Request& request, const Session& session);
  Response Write(const Request& request, uint16_t start, const std::vector<uint16_t>& values,
                 Session* session);
  bool ForcedException(uint16_t start, int count, uint8_t* code) const;

  ControllerModel* model_;
  uint8_t slaveId_;
  std::map<uint16_t, uint8_t> forced_;
  // 200..204: the command arguments and the last command code run.
  std::array<uint16_t, 5> commandRegisters_{};
  uint16_t commandCount_ = 0;
};

// Program memory as the map lays it out, header and slots: 118 words.
void EncodePage(const ProgramPage& page, int32_t pageNumber, uint16_t* words);

}  // namespace sim

#endif  // SONDEX_SIMULATOR_REQUEST_HANDLER_H_
