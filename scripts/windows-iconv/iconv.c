/* See iconv.h. Conversions are stateless: no byte order mark is written or
   expected. Errors follow POSIX: EILSEQ on a malformed sequence (the input
   pointer stays at its start), EINVAL on a truncated one at the end of the
   input, E2BIG when the output is full; the pointers then mark how far the
   conversion got, so a caller may grow its buffer and call again. */
#include "iconv.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <strings.h>

enum code { UTF8 = 1, UTF16LE, UTF16BE, LATIN1 };

static int code_of(const char *name) {
  if (!strcasecmp(name, "UTF-8") || !strcasecmp(name, "UTF8")) return UTF8;
  if (!strcasecmp(name, "UTF-16LE")) return UTF16LE;
  if (!strcasecmp(name, "UTF-16BE")) return UTF16BE;
  if (!strcasecmp(name, "ISO-8859-1") || !strcasecmp(name, "LATIN1")) return LATIN1;
  return 0;
}

iconv_t iconv_open(const char *to_code, const char *from_code) {
  int to = code_of(to_code), from = code_of(from_code);
  if (!to || !from || to == LATIN1) {
    errno = EINVAL;
    return (iconv_t)-1;
  }
  return (iconv_t)(uintptr_t)(from << 4 | to);
}

int iconv_close(iconv_t cd) {
  (void)cd;
  return 0;
}

/* Reads one code point; answers its length in bytes, 0 when the input ends
   inside it, -1 when it is malformed. */
static int read_point(int from, const unsigned char *p, size_t n, uint32_t *cp) {
  if (from == LATIN1) {
    *cp = p[0];
    return 1;
  }
  if (from == UTF8) {
    unsigned char c = p[0];
    int len;
    uint32_t v, min;
    if (c < 0x80) {
      *cp = c;
      return 1;
    }
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
      v = c & 0x1f;
      min = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      v = c & 0x0f;
      min = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      v = c & 0x07;
      min = 0x10000;
    } else return -1;
    for (int i = 1; i < len; ++i) {
      if ((size_t)i >= n) return 0;
      if ((p[i] & 0xc0) != 0x80) return -1;
      v = v << 6 | (p[i] & 0x3f);
    }
    if (v < min || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return -1;
    *cp = v;
    return len;
  }
  if (n < 2) return 0;
  uint32_t u = from == UTF16LE ? (uint32_t)(p[0] | p[1] << 8) : (uint32_t)(p[0] << 8 | p[1]);
  if (u >= 0xdc00 && u <= 0xdfff) return -1;
  if (u < 0xd800 || u > 0xdbff) {
    *cp = u;
    return 2;
  }
  if (n < 4) return 0;
  uint32_t l = from == UTF16LE ? (uint32_t)(p[2] | p[3] << 8) : (uint32_t)(p[2] << 8 | p[3]);
  if (l < 0xdc00 || l > 0xdfff) return -1;
  *cp = 0x10000 + ((u - 0xd800) << 10) + (l - 0xdc00);
  return 4;
}

static void put16(int to, unsigned char *q, uint32_t u) {
  if (to == UTF16LE) {
    q[0] = (unsigned char)u;
    q[1] = (unsigned char)(u >> 8);
  } else {
    q[0] = (unsigned char)(u >> 8);
    q[1] = (unsigned char)u;
  }
}

/* Writes one code point; answers its length, or 0 when it does not fit. */
static size_t write_point(int to, unsigned char *q, size_t n, uint32_t cp) {
  if (to == UTF8) {
    size_t len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (len > n) return 0;
    if (len == 1) {
      q[0] = (unsigned char)cp;
      return 1;
    }
    for (size_t i = len - 1; i > 0; --i) {
      q[i] = (unsigned char)(0x80 | (cp & 0x3f));
      cp >>= 6;
    }
    q[0] = (unsigned char)((len == 2 ? 0xc0 : len == 3 ? 0xe0 : 0xf0) | cp);
    return len;
  }
  if (cp < 0x10000) {
    if (n < 2) return 0;
    put16(to, q, cp);
    return 2;
  }
  if (n < 4) return 0;
  cp -= 0x10000;
  put16(to, q, 0xd800 + (cp >> 10));
  put16(to, q + 2, 0xdc00 + (cp & 0x3ff));
  return 4;
}

size_t iconv(iconv_t cd, char **in, size_t *in_left, char **out, size_t *out_left) {
  if (cd == (iconv_t)-1) {
    errno = EBADF;
    return (size_t)-1;
  }
  if (!in || !*in) return 0; /* a reset: there is no state */
  int code = (int)(uintptr_t)cd, from = code >> 4, to = code & 0xf;
  while (*in_left > 0) {
    uint32_t cp = 0;
    int r = read_point(from, (const unsigned char *)*in, *in_left, &cp);
    if (r <= 0) {
      errno = r == 0 ? EINVAL : EILSEQ;
      return (size_t)-1;
    }
    size_t w = write_point(to, (unsigned char *)*out, *out_left, cp);
    if (!w) {
      errno = E2BIG;
      return (size_t)-1;
    }
    *in += r;
    *in_left -= (size_t)r;
    *out += w;
    *out_left -= w;
  }
  return 0;
}
