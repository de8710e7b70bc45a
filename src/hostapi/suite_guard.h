// Scoped acquisition of host suites through the basic suite. A suite is released when its
// guard leaves scope, and only if it was acquired.
#pragma once

#include <cstdio>

#include "hostapi/basic_suite.h"
#include "hostapi/effect.h"

template <class Suite>
class OptionalSuite {
 public:
  // Holds null when the host answers with an error, whatever pointer it wrote.
  OptionalSuite(SPBasicSuite* basic, const char* name, int32_t version)
      : basic_(basic), name_(name), version_(version) {
    if (!basic_ || !basic_->AcquireSuite) return;
    const void* suite = nullptr;
    if (basic_->AcquireSuite(name_, version_, &suite) == kSPNoError) {
      held_ = true;
      suite_ = static_cast<const Suite*>(suite);
    }
  }
  OptionalSuite(const PF_InData* in_data, const char* name, int32_t version)
      : OptionalSuite(in_data ? in_data->pica_basicP : nullptr, name, version) {}
  ~OptionalSuite() {
    if (held_ && basic_->ReleaseSuite) basic_->ReleaseSuite(name_, version_);
  }
  OptionalSuite(const OptionalSuite&) = delete;
  OptionalSuite& operator=(const OptionalSuite&) = delete;

  bool held() const { return held_; }
  const Suite* get() const { return suite_; }
  const Suite* operator->() const { return suite_; }
  const Suite& operator*() const { return *suite_; }
  explicit operator bool() const { return suite_ != nullptr; }

 protected:
  SPBasicSuite* basic_;
  const char* name_;
  int32_t version_;
  bool held_ = false;
  const Suite* suite_ = nullptr;
};

// Like OptionalSuite, but a missing suite puts the host's error message into out_data and
// throws A_Err_MISSING_SUITE, which the entry point returns as the command's result.
template <class Suite>
class RequiredSuite : public OptionalSuite<Suite> {
 public:
  RequiredSuite(const PF_InData* in_data, PF_OutData* out_data, const char* name,
                int32_t version)
      : OptionalSuite<Suite>(in_data, name, version) {
    if (this->held_) return;
    if (out_data) {
      out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
      if (in_data && in_data->utils && in_data->utils->ansi.sprintf) {
        in_data->utils->ansi.sprintf(out_data->return_msg, "%s", "Not able to acquire AEFX Suite.");
      } else {
        std::snprintf(out_data->return_msg, sizeof out_data->return_msg, "%s",
                      "Not able to acquire AEFX Suite.");
      }
    }
    throw A_Err(A_Err_MISSING_SUITE);
  }
};
