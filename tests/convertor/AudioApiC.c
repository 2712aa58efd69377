/* A C caller of the convertor's plain-function audio headers. */
#include "convertor/AACEncoder.h"
#include "convertor/G711.h"
#include "convertor/MP2Encoder.h"
#include "convertor/Resampler.h"

/* Calls the G.711, resampler, AAC and MP2 functions from C, which holds only while their headers
   compile as C and their names link unmangled; returns 1 when every step succeeds. */
int AudioApiFromC(void) {
    int16_t sample = 0;
    uint8_t code = 0;
    int n = 0;
    ResamplerContext* pResampler = 0;
    AACEncoderContext* pAac = 0;
    MP2EncoderContext* pMp2 = 0;
    /* Two bytes of input are one sample. */
    int ok = G711AlawEncode(&sample, &code, 2, &n) == 1 && code == 0xD5;
    ok = ok && ResamplerCreate(&pResampler) == 0 && ResamplerDestroy(pResampler) == 0;
    ok = ok && AACEncoderCreate(&pAac) == 0 && AACEncoderDestroy(pAac) == 0;
    ok = ok && MP2EncoderCreate(&pMp2) == 0 && MP2EncoderDestroy(pMp2) == 0;
    return ok;
}
