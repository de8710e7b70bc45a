// The sub-pixel shift between two pictures by one least-squares step on their brightness
// gradients: for samples with gradient (gx, gy) and difference r, the e that best gives
// r = gx * ex + gy * ey. Sums in the order the samples are added.
#pragma once

namespace speed {

class GradientStep {
 public:
  void Add(double gx, double gy, double r) {
    gxx_ += gx * gx;
    gxy_ += gx * gy;
    gyy_ += gy * gy;
    gxr_ += gx * r;
    gyr_ += gy * r;
  }

  // False when the gradients do not fix both directions (a flat picture, or edges all one
  // way): then e is not touched.
  bool Solve(double& ex, double& ey) const {
    const double det = gxx_ * gyy_ - gxy_ * gxy_;
    if (!(det > 1e-9 * (gxx_ + gyy_) * (gxx_ + gyy_)) || !(det > 0.0)) return false;
    ex = (gyy_ * gxr_ - gxy_ * gyr_) / det;
    ey = (gxx_ * gyr_ - gxy_ * gxr_) / det;
    return true;
  }

 private:
  double gxx_ = 0, gxy_ = 0, gyy_ = 0, gxr_ = 0, gyr_ = 0;
};

}  // namespace speed
