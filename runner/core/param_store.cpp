/*
 * Keeps three vectors that run in step, one entry per parameter: the definition, its timed values,
 * and the value for projects that lack it. Entry 0 is a layer placeholder, so Clear and Append
 * must fill all three, and the setters refuse index 0. CheckoutAt lays a timed value over a copy
 * of the definition, while Def and Array expose the stored definitions, which do not reflect timed
 * values. The private helpers take no lock, so they can be called while the mutex is held.
 */
#include "core/param_store.h"

#include <cstring>

namespace velmo {

ParamStore::ParamStore() { Clear(); }

void ParamStore::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  defs_.clear();
  keys_.clear();
  PF_ParamDef input;
  std::memset(&input, 0, sizeof input);
  input.param_type = PF_Param_LAYER;
  defs_.push_back(input);
  keys_.emplace_back();
  oldProjectValues_.assign(1, 0.0);
}

void ParamStore::Append(const PF_ParamDef& def) {
  std::lock_guard<std::mutex> lock(mutex_);
  defs_.push_back(def);
  keys_.emplace_back();
  const bool useValue = (def.flags & PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS) != 0;
  // Must be read from the definition as passed in: Assign below replaces the stored value with the
  // default, after which the effect's own value is gone.
  oldProjectValues_.push_back(useValue ? ValueOf(def) : DefaultOf(def));
  Assign(defs_.back(), DefaultOf(def));
}

void ParamStore::RestoreSaved(const std::map<A_long, double>& valuesById) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 1; i < defs_.size(); ++i) {
    const auto saved = valuesById.find(defs_[i].uu.id);
    // Timed values belong to the state before the restore and would override the restored value in
    // CheckoutAt.
    keys_[i].clear();
    Assign(defs_[i], saved != valuesById.end() ? saved->second : oldProjectValues_[i]);
  }
}

int32_t ParamStore::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return int32_t(defs_.size());
}

PF_ParamDef* ParamStore::Def(int32_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < 0 || size_t(index) >= defs_.size()) return nullptr;
  return &defs_[size_t(index)];
}

// Other parameter types are left untouched; a popup drops the fraction, so 2.9 becomes 2.
void ParamStore::Assign(PF_ParamDef& def, double value) {
  switch (def.param_type) {
    case PF_Param_POPUP: def.u.pd.value = A_long(value); break;
    case PF_Param_CHECKBOX: def.u.bd.value = value != 0.0; break;
    case PF_Param_FLOAT_SLIDER: def.u.fs_d.value = value; break;
    default: break;
  }
}

double ParamStore::DefaultOf(const PF_ParamDef& def) {
  switch (def.param_type) {
    case PF_Param_POPUP: return double(def.u.pd.dephault);
    case PF_Param_CHECKBOX: return def.u.bd.dephault ? 1.0 : 0.0;
    case PF_Param_FLOAT_SLIDER: return def.u.fs_d.dephault;
    default: return 0.0;
  }
}

double ParamStore::ValueOf(const PF_ParamDef& def) {
  switch (def.param_type) {
    case PF_Param_POPUP: return double(def.u.pd.value);
    case PF_Param_CHECKBOX: return def.u.bd.value ? 1.0 : 0.0;
    case PF_Param_FLOAT_SLIDER: return def.u.fs_d.value;
    default: return 0.0;
  }
}

bool ParamStore::SetValue(int32_t index, double value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index <= 0 || size_t(index) >= defs_.size()) return false;
  keys_[size_t(index)].clear();
  Assign(defs_[size_t(index)], value);
  return true;
}

bool ParamStore::SetValueAt(int32_t index, double seconds, double value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index <= 0 || size_t(index) >= defs_.size()) return false;
  keys_[size_t(index)][seconds] = value;
  return true;
}

bool ParamStore::CheckoutAt(int32_t index, double seconds, PF_ParamDef& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < 0 || size_t(index) >= defs_.size()) return false;
  out = defs_[size_t(index)];
  const auto& keys = keys_[size_t(index)];
  // upper_bound finds the first key after the time, so the one before it is in force: with keys at
  // 1 and 2 s, 2 s reads the second, 1.5 s the first, and 0.5 s keeps the stored value.
  auto it = keys.upper_bound(seconds);
  if (it != keys.begin()) Assign(out, std::prev(it)->second);
  return true;
}

std::vector<PF_ParamDef*> ParamStore::Array() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PF_ParamDef*> pointers;
  for (auto& d : defs_) pointers.push_back(&d);
  return pointers;
}

}  // namespace velmo
