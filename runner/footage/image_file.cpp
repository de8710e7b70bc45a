/*
 * Turns one image file into a footage frame through libavformat and libavcodec. OpenImage sets up
 * the demuxer and a decoder for the best video stream; DecodeImageFile then feeds that decoder a
 * single packet, drains it and passes the picture to the caller's converter. The demuxer, decoder,
 * packet and picture belong to the one call, so only the converter carries over between images.
 */
#include "image_file.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace velmo {

namespace {

struct DictFreer {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

// Opens the file and its decoder. Image files never name a pattern: "%" is literal.
bool OpenImage(const std::string& path, av::Input& input, av::Codec& codec, int& stream,
               std::string& error) {
  AVDictionary* dict = nullptr;
  av_dict_set(&dict, "pattern_type", "none", 0);
  AVFormatContext* raw = nullptr;
  int ret = avformat_open_input(&raw, path.c_str(), nullptr, &dict);
  // Owned only after the open, because avformat_open_input frees the dictionary it is given and
  // puts one with the unused entries in its place.
  std::unique_ptr<AVDictionary, DictFreer> options(dict);
  if (ret < 0) {
    error = av::IsOutOfMemory(ret) ? OutOfMemoryReason("while opening " + path)
                                   : "cannot open " + path + ": " + av::ErrorText(ret);
    return false;
  }
  input.reset(raw);
  stream = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream < 0) {
    error = path + " is not an image";
    return false;
  }
  const AVCodecParameters* par = raw->streams[stream]->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  // An unknown codec id leaves `codec` null, which the next test reports like parameters that
  // cannot be copied.
  codec.reset(decoder ? avcodec_alloc_context3(decoder) : nullptr);
  if (!codec || avcodec_parameters_to_context(codec.get(), par) < 0) {
    error = path + " is not an image this build can decode";
    return false;
  }
  // Must be set before avcodec_open2; a single picture gains nothing from frame threads.
  codec->thread_count = 1;
  ret = avcodec_open2(codec.get(), decoder, nullptr);
  if (ret < 0) {
    error = av::IsOutOfMemory(ret) ? OutOfMemoryReason("while decoding " + path)
                                   : "cannot decode " + path + ": " + av::ErrorText(ret);
    return false;
  }
  return true;
}

}  // namespace

bool DecodeImageFile(const std::string& path, PictureConverter& converter, DecodedFrame& out,
                     AVPixelFormat& format, std::string& error) {
  av::Input input;
  av::Codec codec;
  int stream = -1;
  if (!OpenImage(path, input, codec, stream, error)) return false;
  av::Packet packet = av::MakePacket();
  av::Frame picture = av::MakeFrame();
  if (!packet || !picture) {
    error = "out of memory";
    return false;
  }
  int ret = 0;
  // Ends holding the stream's first packet, or with a negative `ret` (end of file included) that
  // skips every decoding step below.
  while ((ret = av_read_frame(input.get(), packet.get())) >= 0 &&
         packet->stream_index != stream)
    av_packet_unref(packet.get());
  if (ret >= 0) ret = avcodec_send_packet(codec.get(), packet.get());
  av_packet_unref(packet.get());
  // The null packet starts draining, so a decoder that delays its output gives the picture now
  // instead of asking for more input.
  if (ret >= 0) ret = avcodec_send_packet(codec.get(), nullptr);
  if (ret >= 0) ret = avcodec_receive_frame(codec.get(), picture.get());
  if (ret < 0) {
    error = av::IsOutOfMemory(ret) ? OutOfMemoryReason("while decoding " + path)
                                   : "cannot decode " + path + ": " + av::ErrorText(ret);
    return false;
  }
  // Set before converting, so the caller has the format even when the conversion fails.
  format = AVPixelFormat(picture->format);
  if (!converter.Convert(*picture, out, error)) {
    error = IsOutOfMemoryReason(error) ? OutOfMemoryReason("while decoding " + path) : path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace velmo
