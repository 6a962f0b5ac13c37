/*
 * Turns a typed request into an answer or silence. Handle finds the unit by the rules of the
 * routing, then HandleUnit picks the branch for the request's type. Reads go straight to the unit
 * while writes go through the plant; either way a nonzero code becomes an exception answer.
 */
#include "simulator/modbus/request_handler.h"

#include <type_traits>
#include <variant>

namespace sim {
namespace {

namespace pm = protocol;

ServiceResult Exception(const pm::Request& request, uint8_t code) {
  return pm::ExceptionAnswer{pm::FunctionOf(request), code};
}

}  // namespace

// A null return has two meanings: silence, or the gateway exception when *gatewayRefusal is true.
// The one-unit path never sets the flag, so the caller must start it at false.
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

ServiceResult RequestHandler::Handle(uint8_t unitId, const pm::Request& request, ConnectionId connection,
                                     Routing routing) {
  if (routing == Routing::Bus) {
    if (unitId != kRtuBroadcastUnitId) {
      ControllerUnit* unit = plant_->Find(unitId);
      if (unit == nullptr) return std::nullopt;
      return HandleUnit(unit, request, connection);
    }
    // Unknown functions and bad counts fail this test too, so on broadcast they end in silence.
    const bool isWrite = std::holds_alternative<pm::WriteSingleRegister>(request) ||
                         std::holds_alternative<pm::WriteMultipleRegisters>(request);
    if (isWrite) {
      // Results are dropped, so one unit's refusal does not keep the write from the next.
      for (const auto& unit : plant_->Units()) HandleUnit(unit.get(), request, connection);
    }
    return std::nullopt;
  }
  bool gatewayRefusal = false;
  ControllerUnit* unit = Route(unitId, &gatewayRefusal);
  if (gatewayRefusal) return Exception(request, pm::kExGatewayTargetFailed);
  if (unit == nullptr) return std::nullopt;
  return HandleUnit(unit, request, connection);
}

ServiceResult RequestHandler::HandleUnit(ControllerUnit* unit, const pm::Request& request,
                                         ConnectionId connection) {
  return std::visit(
      [&](const auto& r) -> ServiceResult {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, pm::UnknownFunction>) {
          return Exception(request, pm::kExIllegalFunction);
        } else if constexpr (std::is_same_v<R, pm::BadCount>) {
          return Exception(request, pm::kExIllegalDataValue);
        } else if constexpr (std::is_same_v<R, pm::ReadHoldingRegisters>) {
          // Checked before the unit is touched; zero means no exception is forced on this range.
          if (uint8_t forced = faultGate_->ForcedException(r.address, r.count)) {
            return Exception(request, forced);
          }
          pm::RegistersRead read;
          if (uint8_t code = unit->Read(r.address, r.count, connection, &read.words)) {
            return Exception(request, code);
          }
          return read;
        } else if constexpr (std::is_same_v<R, pm::WriteSingleRegister>) {
          if (uint8_t forced = faultGate_->ForcedException(r.address, 1)) return Exception(request, forced);
          // The single value travels as a list of one, sharing the path of longer writes.
          if (uint8_t code = plant_->Write(unit, r.address, {r.value}, connection)) {
            return Exception(request, code);
          }
          return pm::SingleRegisterWritten{r.address, r.value};
        } else {
          // Takes whatever type the branches above leave over, so a new request type needs its own
          // branch before this one.
          if (uint8_t forced = faultGate_->ForcedException(r.address, r.values.size())) {
            return Exception(request, forced);
          }
          if (uint8_t code = plant_->Write(unit, r.address, r.values, connection)) {
            return Exception(request, code);
          }
          // Echoes start and count, not the values: five registers written from 200 give {200, 5}.
          return pm::MultipleRegistersWritten{r.address, static_cast<uint16_t>(r.values.size())};
        }
      },
      request);
}

}  // namespace sim
