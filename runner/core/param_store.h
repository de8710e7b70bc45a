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

  // Appends a definition (the effect adds at index -1), at its default value as for a new
  // effect instance. Index 0 is the input layer.
  void Append(const PF_ParamDef& def);
  int32_t Count() const;
  void Clear();

  // The current definition of a parameter (null for an unknown index).
  PF_ParamDef* Def(int32_t index);

  // Sets the value of a popup, checkbox or slider parameter, from `seconds` on (or for all
  // times when no time is given).
  bool SetValue(int32_t index, double value);
  bool SetValueAt(int32_t index, double seconds, double value);

  // Values as a saved project holds them, by disk id. A parameter the project does not hold
  // (added to the effect after it was saved) gets the value the effect gave its definition
  // when flagged PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS, else its default.
  void RestoreSaved(const std::map<A_long, double>& valuesById);

  // The definition with the value in force at `seconds`.
  bool CheckoutAt(int32_t index, double seconds, PF_ParamDef& out) const;

  // The params array that commands receive: pointers to the current definitions. Each call
  // gets its own array; the definitions stay in place while no parameter is added.
  std::vector<PF_ParamDef*> Array();

 private:
  static void Assign(PF_ParamDef& def, double value);
  static double DefaultOf(const PF_ParamDef& def);
  static double ValueOf(const PF_ParamDef& def);

  mutable std::mutex mutex_;
  std::vector<PF_ParamDef> defs_;
  std::vector<std::map<double, double>> keys_;
  std::vector<double> oldProjectValues_;  // what a project saved without the parameter reads
};

}  // namespace velmo
