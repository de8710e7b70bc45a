// The commands of `velmo`. Each returns the process exit code: 0 done, 1 failed, 2 usage.
#pragma once

#include <string>

#include "cli/args.h"

namespace velmo {

struct GlobalOptions {
  std::string plugin;        // the effect module for commands that load it
  bool pluginGiven = false;  // --plugin was on the command line
  bool quiet = false;
};

int RunAbout(Args& args, const GlobalOptions& global);
int RunAnalyze(Args& args, const GlobalOptions& global);
int RunRender(Args& args, const GlobalOptions& global);
int RunInbetween(Args& args, const GlobalOptions& global);
int RunJoin(Args& args, const GlobalOptions& global);

int UsageError(const std::string& message);
int Failure(const std::string& message);

}  // namespace velmo
