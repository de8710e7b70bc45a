#include "detect/fine_detail.h"

#include "detect/main_subject.h"

namespace speed {

// Placeholder until the detector lands: Smart's answer.
DrawingList DetectFineDetail(const ThumbnailList& grayThumbs, const ThumbnailList& colorThumbs,
                             const DetectionSettings& settings) {
  DetectionSettings smart = settings;
  smart.fineDetail = false;
  return DetectDrawings(grayThumbs, colorThumbs, smart);
}

}  // namespace speed
