// The AEGP side of the host: items, layers, compositions, streams, colour profiles and
// renders of source items, answered over the project model. Every handle given out is a
// token checked when it comes back, so a wrong or stale handle gives an error, not a crash.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/project.h"
#include "core/suite_registry.h"

namespace velmo {

struct AegpFaults {
  bool newFromItemFails = false;       // AEGP_NewFromItem answers an error
  bool receiptWithoutWorld = false;    // AEGP_GetReceiptWorld answers an error
  bool colorProfileFails = false;      // no working-space profile
  bool streamFails = false;            // AEGP_GetNewLayerStream answers an error
  bool streamValueFails = false;       // AEGP_GetNewStreamValue answers an error
  A_Err renderError = A_Err_GENERIC;   // what a failing render answers
};

class AegpHost {
 public:
  // How renders show a layer that carries the effect; set by the host.
  LayerEffect layerEffect;

  Project& project() { return project_; }
  AegpFaults& faults() { return faults_; }

  void RegisterSuites(SuiteRegistry& suites);

  // Handles still held by the effect (each must reach zero after a command).
  int32_t LiveOptions() const;
  int32_t LiveReceipts() const;
  int32_t LiveStreams() const;
  int32_t LiveStreamValues() const { return liveStreamValues_.load(); }
  int32_t LiveProfiles() const;

  // Renders made through AEGP_RenderAndCheckoutFrame, with the times asked for.
  int32_t RenderCount() const { return renderCount_.load(); }
  std::vector<A_Time> RenderedTimes() const;
  void ResetRenderLog();
  // Why the last failed render failed, for the user.
  std::string LastRenderError() const;
  // Renders that failed since the log was reset.
  int32_t FailedRenders() const { return failedRenders_.load(); }

  // ---- used by the suite functions ----
  struct Options {
    int32_t item = 0;
    A_Time time{0, 1};
    A_Time timeStep{0, 1};
    AEGP_WorldType worldType = AEGP_WorldType_8;
    int32_t downsampleX = 1;
    int32_t downsampleY = 1;
  };
  struct Receipt {
    std::shared_ptr<HostWorld> world;  // read-only: it may be shared
    uintptr_t worldToken = 0;
  };
  struct Stream {
    int32_t comp = 0;
    int32_t layer = 0;
  };

  // The interpretation the footage suite reports for a footage item.
  static AEGP_FootageInterp InterpretationOf(const Item& footageItem);

  static uintptr_t ItemToken(int32_t id);
  static uintptr_t CompToken(int32_t id);
  static uintptr_t LayerToken(int32_t comp, int32_t index);
  Item* ItemFromToken(uintptr_t token);
  Item* CompFromToken(uintptr_t token);
  Layer* LayerFromToken(uintptr_t token, int32_t* compId = nullptr, int32_t* index = nullptr);

  uintptr_t AddOptions(const Options& o);
  bool WithOptions(uintptr_t token, const std::function<void(Options&)>& f);
  bool DisposeOptions(uintptr_t token);
  A_Err RenderFrame(uintptr_t optionsToken, uintptr_t* receiptToken);
  HostWorld* ReceiptWorld(uintptr_t receiptToken, uintptr_t* worldToken);
  HostWorld* WorldFromToken(uintptr_t worldToken);
  bool CheckinReceipt(uintptr_t token);
  uintptr_t AddStream(const Stream& s);
  Stream* StreamFromToken(uintptr_t token);
  bool DisposeStream(uintptr_t token);
  uintptr_t AddProfile(float gamma);
  bool ProfileGamma(uintptr_t token, float* gamma);
  bool DisposeProfile(uintptr_t token);
  std::atomic<int32_t> liveStreamValues_{0};

 private:
  uintptr_t NextToken(uintptr_t tag);

  Project project_;
  AegpFaults faults_;
  mutable std::mutex mutex_;
  uint64_t serial_ = 0;
  std::map<uintptr_t, Options> options_;
  std::map<uintptr_t, std::shared_ptr<Receipt>> receipts_;
  std::map<uintptr_t, uintptr_t> worldOwner_;  // world token -> receipt token
  std::map<uintptr_t, Stream> streams_;
  std::map<uintptr_t, float> profiles_;
  std::atomic<int32_t> renderCount_{0};
  std::atomic<int32_t> failedRenders_{0};
  std::string lastRenderError_;
  std::vector<A_Time> renderedTimes_;
};

}  // namespace velmo
