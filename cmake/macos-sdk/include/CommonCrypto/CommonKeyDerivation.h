#ifndef ZORVENT_STUB_COMMONKEYDERIVATION_H
#define ZORVENT_STUB_COMMONKEYDERIVATION_H
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef uint32_t CCPBKDFAlgorithm, CCPseudoRandomAlgorithm;
enum { kCCPBKDF2 = 2 };
enum { kCCPRFHmacAlgSHA1 = 1, kCCPRFHmacAlgSHA224 = 2, kCCPRFHmacAlgSHA256 = 3 };
int CCKeyDerivationPBKDF(CCPBKDFAlgorithm algorithm, const char *password, size_t passwordLen,
    const uint8_t *salt, size_t saltLen, CCPseudoRandomAlgorithm prf, unsigned rounds,
    uint8_t *derivedKey, size_t derivedKeyLen);
#ifdef __cplusplus
}
#endif
#endif
