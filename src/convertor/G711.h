/* G.711 A-law and mu-law codecs over 16-bit linear samples. Results: 1 done,
 * -1 a null pointer, -2 a bad length. The header compiles as C and as C++. */
#ifndef KAVRO_CONVERTOR_G711_H
#define KAVRO_CONVERTOR_G711_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* nInLen counts input bytes: an even number of bytes of samples. */
int G711AlawEncode(const int16_t* pSamples, uint8_t* pCodes, int nInLen, int* pnOutLen);
/* As A-law, but an odd last byte is ignored. */
int G711UlawEncode(const int16_t* pSamples, uint8_t* pCodes, int nInLen, int* pnOutLen);
/* One sample per code: *pnOutLen = 2 * nInLen. */
int G711AlawDecode(const uint8_t* pCodes, int16_t* pSamples, int nInLen, int* pnOutLen);
int G711UlawDecode(const uint8_t* pCodes, int16_t* pSamples, int nInLen, int* pnOutLen);

#ifdef __cplusplus
}
#endif

#endif
