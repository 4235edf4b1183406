/* A minimal iconv for the Windows build: the conversions poppler-cpp makes
   (UTF-8 to and from UTF-16LE/BE, and Latin-1 to either), nothing else.
   iconv_open answers (iconv_t)-1 with errno EINVAL for any other pair. */
#ifndef HUB_WINDOWS_ICONV_H
#define HUB_WINDOWS_ICONV_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef void *iconv_t;
iconv_t iconv_open(const char *to_code, const char *from_code);
size_t iconv(iconv_t cd, char **in, size_t *in_left, char **out, size_t *out_left);
int iconv_close(iconv_t cd);
#ifdef __cplusplus
}
#endif
#endif
