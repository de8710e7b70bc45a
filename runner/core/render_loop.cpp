#include "core/render_loop.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "common/host_time.h"
#include "core/free_heap.h"

namespace velmo {
namespace {

const Item* EffectComp(const Project& project) { return project.Find(project.effectComp); }

// Places the effect's output at its result rectangle in a whole composition frame.
std::unique_ptr<HostWorld> WholeFrame(FrameRequest& frame) {
  const PF_LRect& full = frame.requestRect;
  if (frame.output && frame.resultRect.left == full.left && frame.resultRect.top == full.top &&
      frame.output->width() == full.right - full.left &&
      frame.output->height() == full.bottom - full.top) {
    return std::move(frame.output);
  }
  auto whole = std::make_unique<HostWorld>(frame.depth, full.right - full.left, full.bottom - full.top);
  if (!frame.output) return whole;
  const size_t px = HostWorld::PixelBytes(frame.depth);
  for (int32_t y = 0; y < frame.output->height(); ++y) {
    const int64_t wy = int64_t(frame.resultRect.top) + y;
    if (wy < 0 || wy >= whole->height()) continue;
    // Clips the row to the frame: an output 100 wide at left -10 in a frame 50 wide copies columns
    // 0 to 49, starting at output column 10.
    const int64_t x0 = std::max<int64_t>(frame.resultRect.left, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(frame.resultRect.left) + frame.output->width(), whole->width());
    if (x1 <= x0) continue;
    std::memcpy(whole->Row(int32_t(wy)) + size_t(x0) * px,
                frame.output->Row(y) + size_t(x0 - frame.resultRect.left) * px, size_t(x1 - x0) * px);
  }
  return whole;
}

// A result without an image means the frame failed; with one, fellBack can still be set, when
// copies were counted or the effect left a message. That message takes precedence over the host's
// error text.
RenderedFrame RenderOne(Host& host, const RenderJob& job, int64_t index) {
  RenderedFrame out;
  out.index = index;
  const std::optional<CallTime> time = OutputFrameTime(host.project(), index);
  if (!time) {
    out.fellBack = true;
    out.note = "the frame lies beyond any host time";
    return out;
  }
  FrameRequest frame;
  frame.time = *time;
  frame.depth = job.depth;
  frame.downsampleX = job.downsample;
  frame.downsampleY = job.downsample;
  frame.requestRect = host.LayerExtent(job.downsample);
  const PF_Err err = host.RenderFrame(frame);
  out.effectMessage = !frame.effectMessage.empty();
  if (err) {
    out.fellBack = true;
    out.note = out.effectMessage ? frame.effectMessage
               : frame.error.empty() ? "the effect failed with error " + std::to_string(err)
                                     : frame.error;
    return out;
  }
  out.fellBack = frame.copies > 0 || out.effectMessage;
  if (out.fellBack) out.note = out.effectMessage ? frame.effectMessage : "the effect showed the layer unchanged";
  out.image = WholeFrame(frame);
  return out;
}

}  // namespace

std::optional<CallTime> OutputFrameTime(const Project& project, int64_t index) {
  const Item* comp = EffectComp(project);
  const Layer* layer = const_cast<Project&>(project).EffectLayer();
  const A_Time fd = comp ? comp->frameDuration : A_Time{1, 24};
  const double stretch = layer ? layer->stretch : 1.0;
  // A finer time base than the composition's, so that stretched layer times stay exact.
  constexpr int64_t kSubdivision = 1000;
  const int64_t step = std::llround(double(fd.value) * kSubdivision * stretch);
  // Computed from the index rather than by adding up rounded steps, so the error does not grow:
  // with a frame duration of value 1 and stretch 1/3 the step is 333, but frame 3 lies at 1000,
  // not 999.
  const double time = std::round(double(index) * double(fd.value) * kSubdivision * stretch);
  // Written as a negated comparison so that NaN is refused too; the limit keeps the cast to
  // int64_t in range.
  if (!(std::fabs(time) < 0x1p62)) return std::nullopt;
  const std::optional<speed::TimeAndStep> fitted =
      speed::FitTimeAndStep(int64_t(time), step, uint64_t(fd.scale) * kSubdivision);
  if (!fitted) return std::nullopt;
  CallTime t;
  t.currentTime = fitted->time;
  t.timeStep = fitted->step;
  t.timeScale = fitted->scale;
  return t;
}

int64_t OutputFrameCount(const Project& project) {
  const Item* comp = EffectComp(project);
  if (!comp || comp->frameDuration.value <= 0 || comp->duration.scale == 0) return 0;
  const double seconds = double(comp->duration.value) / double(comp->duration.scale);
  const double fd = double(comp->frameDuration.value) / double(comp->frameDuration.scale);
  // Every frame that starts inside the composition, its end excluded: a layer that has any time
  // at all gives a frame. The tolerance takes up the rounding of durations to microseconds.
  constexpr double kTolerance = 1e-3;  // of a frame
  const double frames = seconds / fd;
  if (!(frames > 0)) return 0;
  return std::max<int64_t>(1, int64_t(std::ceil(frames - kTolerance)));
}

bool RenderFrames(Host& host, const RenderJob& job, const FrameSink& sink, RenderStats& stats,
                  std::string& error, const FramePreparer& prepare) {
  const int32_t threads = std::max(job.threads, 1);
  // Frames rendered ahead of the writer: every thread renders while the writer encodes one.
  // Each is a whole output frame (133 MB at 4K in float), so no more are kept waiting.
  const int64_t window = int64_t(threads) + 1;
  std::mutex mutex;
  std::condition_variable changed;
  std::map<int64_t, RenderedFrame> done;
  std::atomic<int64_t> next{job.first};
  int64_t delivered = job.first;
  bool stop = false;

  auto worker = [&] {
    for (;;) {
      const int64_t index = next.fetch_add(1);
      if (index >= job.end) return;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stop || index < delivered + window; });
        if (stop) return;
      }
      RenderedFrame frame;
      try {
        frame = RenderOne(host, job, index);
        if (prepare && frame.image) prepare(frame);
      } catch (const std::bad_alloc&) {
        // What the effect did not catch itself: the render cannot go on.
        frame = RenderedFrame();
        frame.index = index;
        frame.fellBack = frame.effectMessage = true;
        frame.note = "memory ran out while rendering it";
      }
      std::lock_guard<std::mutex> lock(mutex);
      done.emplace(index, std::move(frame));
      changed.notify_all();
    }
  };
  std::vector<std::thread> pool;
  // Every path out, an exception's included, stops the workers and waits for them.
  struct Joiner {
    std::vector<std::thread>& pool;
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& stop;
    ~Joiner() {
      {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        changed.notify_all();
      }
      for (auto& t : pool) t.join();
    }
  } joiner{pool, mutex, changed, stop};
  // A thread that cannot be started (memory, or the system's thread limit, ran out) leaves
  // the frames to those that could.
  try {
    for (int32_t i = 0; i < threads; ++i) pool.emplace_back(worker);
  } catch (const std::system_error&) {
  }
  if (pool.empty()) {
    error = "memory ran out: no render thread could be started";
    return false;
  }

  bool ok = true;
  while (delivered < job.end) {
    RenderedFrame frame;
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return done.count(delivered) != 0; });
      frame = std::move(done.at(delivered));
      done.erase(delivered);
    }
    if (!frame.image && !frame.prepared && delivered == job.first) {
      // The first frame failed: black. A later one leaves its image empty and the sink shows
      // the previous frame again, so that no whole frame is kept only for that.
      const PF_LRect r = host.LayerExtent(job.downsample);
      frame.image = std::make_unique<HostWorld>(job.depth, r.right - r.left, r.bottom - r.top);
    }
    stats.frames++;
    if (!sink(frame, error)) {
      ok = false;
      break;
    }
    if (frame.fellBack) stats.fellBack++;
    frame.image.reset();
    frame.prepared.reset();
    ReleaseFreeHeapBeyond(kKeptFreeHeap);
    std::lock_guard<std::mutex> lock(mutex);
    ++delivered;
    changed.notify_all();
  }
  return ok;
}

}  // namespace velmo
