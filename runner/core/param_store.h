// The effect's parameters as the host keeps them: the definitions the effect added, their
// current values, and values set at given times (held until the next one).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "hostapi/effect.h"

namespace velmo {

class ParamStore {
 public:
  ParamStore();

  // Appends a definition (the effect adds at index -1). Index 0 is the input layer.
  void Append(const PF_ParamDef& def);
  int32_t Count() const;
  void Clear();

  // The current definition of a parameter (null for an unknown index).
  PF_ParamDef* Def(int32_t index);

  // Sets the value of a popup, checkbox or slider parameter, from `seconds` on (or for all
  // times when no time is given).
  bool SetValue(int32_t index, double value);
  bool SetValueAt(int32_t index, double seconds, double value);

  // The definition with the value in force at `seconds`.
  bool CheckoutAt(int32_t index, double seconds, PF_ParamDef& out) const;

  // The params array that commands receive: pointers to the current definitions. Each call
  // gets its own array; the definitions stay in place while no parameter is added.
  std::vector<PF_ParamDef*> Array();

 private:
  static void Assign(PF_ParamDef& def, double value);

  mutable std::mutex mutex_;
  std::vector<PF_ParamDef> defs_;
  std::vector<std::map<double, double>> keys_;
};

}  // namespace velmo
