// The colour of the encoded pictures: the encoder's tags and the tone mapping of HDR
// sources into 8-bit outputs (the rules are in PictureColour.*).
#include "../FFmpegLoader/FFmpegLoader.h"
#include "FFmpeg.h"
#include "PictureColour.h"

using namespace engine;

void TCustomFFmpeg::SetUpPictureColour(TAVOutputStream &AOst) {
  AVCodecContext *enc = AOst.enc;
  if (AOst.source_index < 0 || AOst.source_index >= static_cast<int>(Fist_table.size())) return;
  const TAVInputStream &ist = Fist_table[AOst.source_index];
  const TPictureColour source = SourceColour(ist.st);
  const bool hdr = HdrTransferOf(source) != THdrTransfer::None;
  // Joined sources go as they are stored, as with turned pictures.
  AOst.tone_map = hdr && !FJoinMode && EightBitFormat(enc->pix_fmt);
  if (AOst.tone_map && !ToneMapAvailable()) {
    EngineLogF(llWarning,
               "Input stream #%d.%d is HDR, but the libraries lack the zscale and tonemap "
               "filters: its colours are converted without tone mapping",
               ist.file_index, ist.index);
    AOst.tone_map = false;
  }
  if (AOst.tone_map) FEnableFilter = true;
  const AVCodecParameters *par = ist.st->codecpar;
  const TPictureColour out = OutputColour(source, static_cast<AVPixelFormat>(par->format),
                                          AOst.tone_map, enc->pix_fmt, par->width, par->height);
  // Tags the options set stay.
  if (enc->color_primaries == AVCOL_PRI_UNSPECIFIED) enc->color_primaries = out.Primaries;
  if (enc->color_trc == AVCOL_TRC_UNSPECIFIED) enc->color_trc = out.Transfer;
  if (enc->colorspace == AVCOL_SPC_UNSPECIFIED) enc->colorspace = out.Matrix;
  if (enc->color_range == AVCOL_RANGE_UNSPECIFIED) enc->color_range = out.Range;
  if (enc->codec_id == AV_CODEC_ID_MPEG4)
    AOst.header_colour =
        TPictureColour{enc->color_primaries, enc->color_trc, enc->colorspace, enc->color_range};
}

void TCustomFFmpeg::SetUpCopiedColour(TAVOutputStream &AOst, const TAVInputStream &AIst) {
  TOutputStreamSetup &setup = Foutput_files[AOst.file_index]->streams[AOst.index];
  // A song's cover is a picture of its own, not a film.
  if (setup.cover || (AIst.st->disposition & AV_DISPOSITION_ATTACHED_PIC)) return;
  AVCodecParameters *par = AOst.st->codecpar;
  const TPictureColour stated = StatedColour(par);
  // What the source's pictures are: an untagged Dolby Vision film's base layer is tagged
  // as the HLG or PQ its configuration names.
  const TPictureColour out = CopiedColour(
      SourceColour(AIst.st), static_cast<AVPixelFormat>(par->format), par->width, par->height);
  par->color_primaries = out.Primaries;
  par->color_trc = out.Transfer;
  par->color_space = out.Matrix;
  par->color_range = out.Range;
  // Readers that trust the codec's own headers (and containers that hold no colour) see
  // the tags only there: they are written into the headers where the libraries can, when
  // something was filled in or the container cannot hold them.
  const AVOutputFormat *of = Foutput_files[AOst.file_index]->ctx->oformat;
  if (out == stated && ContainerHoldsColour(of)) return;
  if (par->codec_id == AV_CODEC_ID_MPEG4) {
    AOst.header_colour = out;
    return;
  }
  const std::string filter = ColourBitstreamFilter(par->codec_id, out);
  const std::string name = filter.substr(0, filter.find('='));
  if (filter.empty() || !ff::codec.av_bsf_get_by_name(name.c_str())) return;
  setup.bsf_names.insert(setup.bsf_names.begin(), filter);
  setup.colour_bsf = filter;
}

bool TCustomFFmpeg::LinkToneMapFilters(TAVInputStream &AIst, TAVOutputStream &AOst,
                                       AVFilterContext *&ALast) {
  const std::vector<TFilterStep> steps =
      ToneMapFilters(SourceColour(AIst.st), HdrPeakNits(AIst.st), AOst.enc->pix_fmt);
  int n = 0;
  for (const TFilterStep &step : steps) {
    AVFilterContext *f = nullptr;
    const std::string name = Format("tonemap%d", n++);
    if (ff::filter.avfilter_graph_create_filter(
            &f, ff::filter.avfilter_get_by_name(step.Name.c_str()), name.c_str(), step.Args.c_str(),
            nullptr, Fgraph) < 0 ||
        ff::filter.avfilter_link(ALast, 0, f, 0) < 0)
      return false;
    ALast = f;
  }
  return true;
}
