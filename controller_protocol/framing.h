// A Modbus framing as both sides of the wire use it, over the PDUs of
// modbus_pdu.h: the server's reader of request frames and its answer
// encoder, the client's request encoder and its reader of one answer.  Each
// framing is one file pair (mbap_framing, rtu_framing) that fills one
// Framing record; calvion and controller-sim pick a record and never name a
// framing's classes.  A third framing is a third file pair and one accessor.
//
// No I/O and no threads: a request reader per connection or line, an
// answer reader per transaction, each owned by its caller.
#ifndef SONDEX_CONTROLLER_PROTOCOL_FRAMING_H_
#define SONDEX_CONTROLLER_PROTOCOL_FRAMING_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controller_protocol/modbus_pdu.h"

namespace protocol {

enum class ReadStatus {
  NeedMore,   // no whole frame yet
  Frame,      // *request holds the next frame
  Dropped,    // bytes that make no frame were thrown away (RTU: a bad CRC,
              // a frame cut short by a silence); nothing is answered and
              // the stream goes on
  Malformed,  // the stream is broken: close the connection, nothing after it counts
};

// The server's side: assembles request frames from whatever pieces the
// carrier delivers.
class RequestFrameReader {
 public:
  virtual ~RequestFrameReader() = default;
  // Copies size bytes behind what is buffered.
  virtual void Append(const uint8_t* data, size_t size) = 0;
  // The carrier saw no byte for the framing's silent interval (a serial
  // line's 3.5 characters).  A framing that ends frames by silence (RTU)
  // ends the one it holds; MBAP ignores it.
  virtual void LineQuiet() = 0;
  // Takes the next whole frame out of the buffer, or reports bytes dropped.
  // Call it until it returns NeedMore (or Malformed, which is final).
  virtual ReadStatus Next(FramedRequest* request) = 0;
  // Bytes received and not yet taken as a frame or dropped.
  virtual size_t Pending() const = 0;
  // The bytes of what the last Next returned as a Frame or Dropped, for a
  // traffic log, and why they were dropped ("" for a frame); valid until
  // the next call of Append, LineQuiet or Next.
  virtual const std::vector<uint8_t>& LastFrame() const = 0;
  virtual const std::string& DropReason() const = 0;
};

// The client's side: decides, byte by byte, whether what comes back is the
// answer to exactly its request.  Each check runs as soon as its bytes are
// in, so a bad answer is known before the rest of it arrives.
class AnswerFrameReader {
 public:
  virtual ~AnswerFrameReader() = default;
  // How many bytes the answer still lacks, as far as is known so far: the
  // caller reads no more than that, so nothing behind the answer is taken
  // out of the stream.  0 once the result is final.
  virtual size_t Wanted() const = 0;
  // Takes up to Wanted() bytes (more is Bad: they are not this answer's).
  // Once the result is not NeedMore it stays as it is.
  virtual const AnswerResult& Feed(const uint8_t* data, size_t size) = 0;
  virtual const AnswerResult& Result() const = 0;
  // The bytes fed so far, for a trace.
  virtual const std::vector<uint8_t>& Bytes() const = 0;
};

struct Framing {
  const char* name;          // "mbap", "rtu": for log lines
  size_t headerBytes;        // frame bytes before the PDU, the unit id among them
  size_t trailerBytes;       // frame bytes after the PDU
  bool numbersTransactions;  // whether FramedRequest::transactionId travels
  // A reader for one connection or line.
  std::unique_ptr<RequestFrameReader> (*newRequestReader)();
  // The whole request frame.
  std::vector<uint8_t> (*encodeRequest)(const FramedRequest& request);
  // A reader of the answer to request.
  std::unique_ptr<AnswerFrameReader> (*newAnswerReader)(const FramedRequest& request);
  // The whole answer frame for the request's unit (and transaction).
  std::vector<uint8_t> (*encodeAnswer)(const FramedRequest& request, const Answer& answer);
};

// The record of a framing whose server reads requests with RequestReader
// (default-constructed) and whose client reads an answer with AnswerReader
// (constructed from the request); for the framing files' accessors.
template <typename RequestReader, typename AnswerReader>
Framing MakeFraming(const char* name, size_t headerBytes, size_t trailerBytes, bool numbersTransactions,
                    std::vector<uint8_t> (*encodeRequest)(const FramedRequest&),
                    std::vector<uint8_t> (*encodeAnswer)(const FramedRequest&, const Answer&)) {
  return Framing{
      name,
      headerBytes,
      trailerBytes,
      numbersTransactions,
      []() -> std::unique_ptr<RequestFrameReader> { return std::make_unique<RequestReader>(); },
      encodeRequest,
      [](const FramedRequest& request) -> std::unique_ptr<AnswerFrameReader> {
        return std::make_unique<AnswerReader>(request);
      },
      encodeAnswer,
  };
}

// Modbus TCP's MBAP framing (mbap_framing.h).
const Framing& MbapFraming();
// Modbus RTU's framing (rtu_framing.h).
const Framing& RtuFraming();

}  // namespace protocol

#endif  // SONDEX_CONTROLLER_PROTOCOL_FRAMING_H_
