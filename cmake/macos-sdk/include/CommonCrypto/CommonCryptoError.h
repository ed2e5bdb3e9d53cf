#ifndef ZORVENT_STUB_COMMONCRYPTOERROR_H
#define ZORVENT_STUB_COMMONCRYPTOERROR_H
#include <stdint.h>
typedef int32_t CCStatus;
typedef int32_t CCCryptorStatus;
enum { kCCSuccess = 0, kCCParamError = -4300, kCCUnimplemented = -4305 };
#endif
