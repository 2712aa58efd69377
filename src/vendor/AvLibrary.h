// libavcodec (and libavutil under it) loaded on first use instead of at start:
// most conversions copy sound and pictures as they are, and the library with
// its many dependencies costs a start-up (~0.1 s of CPU, ~14 MiB resident)
// that those never need. Include after the libav headers; the calls below are
// routed through the loaded library, and fail as the library's own failure
// paths do (a null codec, a null context, a negative code) when it is absent.
#pragma once

#include <type_traits>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include "vendor/AvLibraryLoad.h"

namespace Kavro {
namespace AvLibrary {

// Calls the function through a pointer looked up once; without the library,
// a pointer result is null, an int result AVERROR(ENOSYS), nothing else done.
template <typename F, typename... A>
inline decltype(auto) Call(F* pfn, A&&... args)
{
    using R = decltype(pfn(std::forward<A>(args)...));
    if (pfn)
        return pfn(std::forward<A>(args)...);
    if constexpr (std::is_same_v<R, int>)
        return AVERROR(ENOSYS);
    else if constexpr (!std::is_void_v<R>)
        return R();
}

} // namespace AvLibrary
} // namespace Kavro

#define KAVRO_AV_LAZY(name)                                                                     \
    template <typename... A>                                                                   \
    inline decltype(auto) KavroLazy_##name(A&&... args)                                        \
    {                                                                                          \
        static auto* const pfn =                                                               \
            reinterpret_cast<decltype(&::name)>(::Kavro::AvLibrary::Symbol(#name));             \
        return ::Kavro::AvLibrary::Call(pfn, std::forward<A>(args)...);                        \
    }

KAVRO_AV_LAZY(avcodec_alloc_context3)
KAVRO_AV_LAZY(avcodec_find_decoder)
KAVRO_AV_LAZY(avcodec_find_encoder_by_name)
KAVRO_AV_LAZY(avcodec_flush_buffers)
KAVRO_AV_LAZY(avcodec_free_context)
KAVRO_AV_LAZY(avcodec_open2)
KAVRO_AV_LAZY(avcodec_receive_frame)
KAVRO_AV_LAZY(avcodec_receive_packet)
KAVRO_AV_LAZY(avcodec_send_frame)
KAVRO_AV_LAZY(avcodec_send_packet)
KAVRO_AV_LAZY(av_packet_alloc)
KAVRO_AV_LAZY(av_packet_free)
KAVRO_AV_LAZY(av_packet_unref)
KAVRO_AV_LAZY(av_frame_alloc)
KAVRO_AV_LAZY(av_frame_free)
KAVRO_AV_LAZY(av_frame_unref)
KAVRO_AV_LAZY(av_frame_get_buffer)
KAVRO_AV_LAZY(av_frame_make_writable)
KAVRO_AV_LAZY(av_channel_layout_default)
KAVRO_AV_LAZY(av_channel_layout_copy)
KAVRO_AV_LAZY(av_channel_layout_uninit)
KAVRO_AV_LAZY(av_sample_fmt_is_planar)
KAVRO_AV_LAZY(av_opt_set)
KAVRO_AV_LAZY(av_opt_set_int)
KAVRO_AV_LAZY(av_log_set_level)
KAVRO_AV_LAZY(av_mallocz)
KAVRO_AV_LAZY(av_free)
KAVRO_AV_LAZY(av_freep)

#undef KAVRO_AV_LAZY

// The calls of the files that include this header go through the lazy forms.
#define avcodec_alloc_context3(...) KavroLazy_avcodec_alloc_context3(__VA_ARGS__)
#define avcodec_find_decoder(...) KavroLazy_avcodec_find_decoder(__VA_ARGS__)
#define avcodec_find_encoder_by_name(...) KavroLazy_avcodec_find_encoder_by_name(__VA_ARGS__)
#define avcodec_flush_buffers(...) KavroLazy_avcodec_flush_buffers(__VA_ARGS__)
#define avcodec_free_context(...) KavroLazy_avcodec_free_context(__VA_ARGS__)
#define avcodec_open2(...) KavroLazy_avcodec_open2(__VA_ARGS__)
#define avcodec_receive_frame(...) KavroLazy_avcodec_receive_frame(__VA_ARGS__)
#define avcodec_receive_packet(...) KavroLazy_avcodec_receive_packet(__VA_ARGS__)
#define avcodec_send_frame(...) KavroLazy_avcodec_send_frame(__VA_ARGS__)
#define avcodec_send_packet(...) KavroLazy_avcodec_send_packet(__VA_ARGS__)
#define av_packet_alloc(...) KavroLazy_av_packet_alloc(__VA_ARGS__)
#define av_packet_free(...) KavroLazy_av_packet_free(__VA_ARGS__)
#define av_packet_unref(...) KavroLazy_av_packet_unref(__VA_ARGS__)
#define av_frame_alloc(...) KavroLazy_av_frame_alloc(__VA_ARGS__)
#define av_frame_free(...) KavroLazy_av_frame_free(__VA_ARGS__)
#define av_frame_unref(...) KavroLazy_av_frame_unref(__VA_ARGS__)
#define av_frame_get_buffer(...) KavroLazy_av_frame_get_buffer(__VA_ARGS__)
#define av_frame_make_writable(...) KavroLazy_av_frame_make_writable(__VA_ARGS__)
#define av_channel_layout_default(...) KavroLazy_av_channel_layout_default(__VA_ARGS__)
#define av_channel_layout_copy(...) KavroLazy_av_channel_layout_copy(__VA_ARGS__)
#define av_channel_layout_uninit(...) KavroLazy_av_channel_layout_uninit(__VA_ARGS__)
#define av_sample_fmt_is_planar(...) KavroLazy_av_sample_fmt_is_planar(__VA_ARGS__)
#define av_opt_set(...) KavroLazy_av_opt_set(__VA_ARGS__)
#define av_opt_set_int(...) KavroLazy_av_opt_set_int(__VA_ARGS__)
#define av_log_set_level(...) KavroLazy_av_log_set_level(__VA_ARGS__)
#define av_mallocz(...) KavroLazy_av_mallocz(__VA_ARGS__)
#define av_free(...) KavroLazy_av_free(__VA_ARGS__)
#define av_freep(...) KavroLazy_av_freep(__VA_ARGS__)
