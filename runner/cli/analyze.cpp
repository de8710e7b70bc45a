// velmo analyze: samples a source through the host exactly as the effect does and reports
// what the analysis found.
#include <chrono>
#include <cstdio>

#include "analysis/analysis_cache.h"
#include "cli/commands.h"
#include "cli/progress.h"
#include "core/host.h"
#include "footage/open_footage.h"
#include "host/entry.h"
#include "host/log.h"
#include "host/source.h"
#include "platform/platform.h"

namespace velmo {

int RunAnalyze(Args& args, const GlobalOptions& global) {
  const auto inputFps = args.Number("--input-fps", 0.001, 1000);
  const auto conformFps = args.Number("--conform-fps", 0.001, 1000);
  const auto positional = args.Positional();
  if (args.failed()) return UsageError(args.error());
  if (positional.size() != 1) return UsageError("analyze needs exactly one INPUT");
  const std::string& input = positional[0];

  FootageOptions footageOptions;
  if (inputFps) footageOptions.inputFps = {int64_t(*inputFps * 1000 + 0.5), 1000};
  std::string error;
  std::shared_ptr<Footage> footage = OpenFootage(input, footageOptions, error);
  if (!footage) return Failure(error);

  Host host;
  host.project() = ProjectForFootage(footage, conformFps.value_or(0.0));
  // The effect's code runs inside this process: set it up as the host would.
  PF_OutData out{};
  if (PF_Err err = host.SendTo(reinterpret_cast<PF_EffectMainFunc>(&DispatchCommand),
                               PF_Cmd_GLOBAL_SETUP, out)) {
    return Failure("global set-up failed with error " + std::to_string(err));
  }

  Host::ScopedCall call(host);
  SourceInfo source;
  if (!DescribeSource(call.in(), source)) return Failure("cannot describe " + input + " (see the log)");

  Progress progress(!global.quiet);
  progress.Begin("analysing the source", source.frameCount);
  int64_t sampled = 0;
  host.onAbortCheck = [&] {
    progress.Update(++sampled);
    return false;
  };
  const auto start = std::chrono::steady_clock::now();
  const SourceAnalysis* analysis = AnalyzeSource(call.in(), source, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  progress.End();
  if (!analysis) {
    return Failure("could not analyse " + input + ": " + host.aegp().LastRenderError());
  }

  std::printf("%s\n", input.c_str());
  std::printf("  frames:   %d at %.3f fps, %dx%d\n", analysis->frameCount,
              double(source.frameDuration.scale) / double(source.frameDuration.value),
              source.width, source.height);
  std::printf("  analysed in %.2f s (%.1f frames per second)\n", seconds,
              seconds > 0 ? analysis->frameCount / seconds : 0.0);
  return 0;
}

}  // namespace velmo
