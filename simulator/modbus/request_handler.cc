#include "simulator/modbus/request_handler.h"

#include <optional>
#include <type_traits>
#include <variant>

namespace sim {
namespace {

namespace pm = protocol;

Response Exception(const Request& request, uint8_t code) {
  return {Disposition::Exception, pm::EncodeException(request, code)};
}

Response Answer(const Request& request, const std::vector<uint8_t>& pdu) {
  return {Disposition::Answer, pm::EncodeAnswer(request, pdu)};
}

}  // namespace

ControllerUnit* RequestHandler::Route(uint8_t unitId, bool* gatewayRefusal) const {
  const auto& units = plant_->Units();
  if (units.size() == 1) {
    ControllerUnit* only = units.front().get();
    return unitId == only->UnitId() || unitId == pm::kBroadcastUnitId ? only : nullptr;
  }
  ControllerUnit* unit = plant_->Find(unitId);
  *gatewayRefusal = unit == nullptr;
  return unit;
}

Response RequestHandler::Handle(const Request& request, ConnectionId connection) {
  bool gatewayRefusal = false;
  ControllerUnit* unit = Route(request.unitId, &gatewayRefusal);
  if (gatewayRefusal) return Exception(request, pm::kExGatewayTargetFailed);
  if (unit == nullptr) return {};

  return std::visit(
      [&](const auto& body) -> Response {
        using Body = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<Body, pm::ReadHoldingRegisters>) {
          if (body.count < 1 || body.count > pm::kMaxReadCount) {
            return Exception(request, pm::kExIllegalDataValue);
          }
          if (uint8_t forced = faults_->ForcedException(body.address, body.count)) {
            return Exception(request, forced);
          }
          std::vector<uint16_t> words;
          if (uint8_t code = unit->Read(body.address, body.count, connection, &words)) {
            return Exception(request, code);
          }
          std::vector<uint8_t> pdu = {request.function, static_cast<uint8_t>(2 * words.size())};
          for (uint16_t word : words) pm::AppendBe16(&pdu, word);
          return Answer(request, pdu);
        } else if constexpr (std::is_same_v<Body, pm::UnknownFunction>) {
          return Exception(request, pm::kExIllegalFunction);
        } else {
          std::vector<uint16_t> values;
          uint16_t echoed = 0;  // 6 echoes the value, 16 the quantity
          if constexpr (std::is_same_v<Body, pm::WriteSingleRegister>) {
            values = {body.value};
            echoed = body.value;
          } else {
            if (body.quantity < 1 || body.quantity > pm::kMaxWriteCount ||
                body.values.size() != body.quantity) {
              return Exception(request, pm::kExIllegalDataValue);
            }
            values = body.values;
            echoed = body.quantity;
          }
          if (uint8_t forced = faults_->ForcedException(body.address, values.size())) {
            return Exception(request, forced);
          }
          // A write that may load a page or run a command keeps the unit as
          // it was, to take the whole request back when its program memory
          // cannot be stored: a refused request changes nothing.
          std::optional<ControllerUnit> before;
          if (unit->MayChangeProgramMemory(body.address, values.size())) before = *unit;
          const WriteResult result = unit->Write(body.address, values, connection);
          if (result.exception != 0) return Exception(request, result.exception);
          if (result.programMemoryChanged && !plant_->ProgramMemoryChanged()) {
            *unit = std::move(*before);
            return Exception(request, pm::kExServerDeviceFailure);
          }
          std::vector<uint8_t> pdu = {request.function};
          pm::AppendBe16(&pdu, body.address);
          pm::AppendBe16(&pdu, echoed);
          return Answer(request, pdu);
        }
      },
      request.body);
}

}  // namespace sim
