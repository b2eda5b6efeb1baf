// An order record of ORDERS.CMD, for the tests of the programs that share a
// schedule with ordxfer.
#pragma once

#include <cstring>
#include <string>

#include "ordxfer/ordxfer.h"

namespace quirn::testing {

// A weekly order, next run 01/01/27 at 08:00:00, running ORDER.BAT; every
// other byte 0.
inline OrderRecord WeeklyOrder(const std::string& description) {
  OrderRecord order;
  std::memset(static_cast<void*>(&order), 0, sizeof order);
  order.description.Assign(description);
  order.frequency.Assign("WEEKLY");
  order.nextRunDate.Assign("010127");
  order.nextRunTime.Assign("080000");
  order.commandPath.Assign("ORDER.BAT");
  return order;
}

inline std::string OrderBytes(const OrderRecord& order) {
  return std::string(reinterpret_cast<const char*>(&order), sizeof order);
}

}  // namespace quirn::testing
