#ifndef ZORVENT_STUB_COMMONCRYPTOR_H
#define ZORVENT_STUB_COMMONCRYPTOR_H
#include <stddef.h>
#include <CommonCrypto/CommonCryptoError.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef struct _CCCryptor *CCCryptorRef;
typedef uint32_t CCOperation, CCAlgorithm, CCMode, CCPadding, CCModeOptions;
enum { kCCEncrypt = 0, kCCDecrypt = 1 };
enum { kCCAlgorithmAES128 = 0, kCCAlgorithmAES = 0 };
enum { kCCKeySizeAES128 = 16, kCCKeySizeAES192 = 24, kCCKeySizeAES256 = 32 };
enum { kCCModeECB = 1, kCCModeCBC = 2, kCCModeCFB = 3, kCCModeCTR = 4 };
enum { ccNoPadding = 0, ccPKCS7Padding = 1 };
enum { kCCModeOptionCTR_LE = 1, kCCModeOptionCTR_BE = 2 };
CCCryptorStatus CCCryptorCreateWithMode(CCOperation op, CCMode mode, CCAlgorithm alg,
    CCPadding padding, const void *iv, const void *key, size_t keyLength, const void *tweak,
    size_t tweakLength, int numRounds, CCModeOptions options, CCCryptorRef *cryptorRef);
CCCryptorStatus CCCryptorUpdate(CCCryptorRef cryptorRef, const void *dataIn, size_t dataInLength,
    void *dataOut, size_t dataOutAvailable, size_t *dataOutMoved);
CCCryptorStatus CCCryptorReset(CCCryptorRef cryptorRef, const void *iv);
CCCryptorStatus CCCryptorRelease(CCCryptorRef cryptorRef);
#ifdef __cplusplus
}
#endif
#endif
