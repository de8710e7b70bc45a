// The frame rates at which the effect reads footage, checked before a command starts so that
// footage the effect would refuse on every frame is refused up front, with the range.
#pragma once

#include <optional>
#include <string>

#include "cli/args.h"

namespace velmo {

// The effect treats footage at 0.5 fps or less as having no frame rate (the lower end, for
// messages); the upper end is what the command line takes for every rate.
constexpr double kMinFootageRateExclusive = 0.5;
constexpr double kMaxFootageRate = 1000;

// "above 0.5 fps, up to 1000 fps"
std::string FootageRateRange();

bool FootageRateOk(double fps);

// Reads a footage rate option (--input-fps, --conform-fps); a value outside the range is a
// usage error in `args` that says the range.
std::optional<double> FootageRateOption(Args& args, const std::string& name);

// False with a message when the footage's own rate is one the effect cannot read.
bool CheckFootageRate(const std::string& input, double fps, std::string& error);

}  // namespace velmo
