#ifndef ZORVENT_STUB_SCDYNAMICSTORECOPYSPECIFIC_H
#define ZORVENT_STUB_SCDYNAMICSTORECOPYSPECIFIC_H
#ifdef __cplusplus
extern "C" {
#endif
typedef const void *CFTypeRef;
typedef const struct __CFDictionary *CFDictionaryRef;
typedef const struct __SCDynamicStore *SCDynamicStoreRef;
void CFRelease(CFTypeRef cf);
CFDictionaryRef SCDynamicStoreCopyProxies(SCDynamicStoreRef store);
#ifdef __cplusplus
}
#endif
#endif
