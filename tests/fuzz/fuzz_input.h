/* Helpers of the fuzz targets: an input turned into what the real caller
 * hands the code under test, and the check that stops a run on a broken
 * promise (libFuzzer then keeps the input as a crash). */
#ifndef VEK_FUZZ_INPUT_H
#define VEK_FUZZ_INPUT_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A broken promise: say which, then abort so the input is kept. */
#define FUZZ_CHECK(cond)                                                             \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, #cond); \
            abort();                                                                 \
        }                                                                            \
    } while (0)

/* The input as the NUL-terminated text a caller's buffer of cap bytes would
 * hold: cut to cap - 1 bytes, then the NUL. The copy is exactly that long,
 * on the heap, so that ASan sees any read past the NUL. Free it. */
static inline char *fuzz_text(const uint8_t *data, size_t size, size_t cap)
{
    size_t n = size < cap - 1 ? size : cap - 1;
    char *text = (char *)malloc(n + 1);
    memcpy(text, data, n);
    text[n] = '\0';
    return text;
}

/* The next piece of the input up to a NUL (which is dropped) or the end.
 * Texts stop at their first NUL anyway, so NUL is a free separator for
 * inputs made of several texts. 0 when the input is used up. */
static inline int fuzz_next_piece(const uint8_t **data, size_t *size, const uint8_t **piece, size_t *length)
{
    if (*size == 0)
        return 0;
    const uint8_t *nul = (const uint8_t *)memchr(*data, 0, *size);
    *piece = *data;
    *length = nul ? (size_t)(nul - *data) : *size;
    size_t used = nul ? *length + 1 : *length;
    *data += used;
    *size -= used;
    return 1;
}

/* A NUL-terminated field of its full size is what every record text must stay. */
#define FUZZ_CHECK_FIELD(field) FUZZ_CHECK(memchr((field), 0, sizeof(field)) != NULL)

/* Every text of the one credential record, after whatever a challenge did to it. */
#define FUZZ_CHECK_CREDENTIALS()                   \
    do {                                           \
        FUZZ_CHECK_FIELD(Credentials.realm);       \
        FUZZ_CHECK_FIELD(Credentials.nonce);       \
        FUZZ_CHECK_FIELD(Credentials.last_nonce);  \
        FUZZ_CHECK_FIELD(Credentials.cnonce);      \
        FUZZ_CHECK_FIELD(Credentials.qop);         \
        FUZZ_CHECK_FIELD(Credentials.algorithm);   \
        FUZZ_CHECK_FIELD(Credentials.opaque);      \
    } while (0)

#endif
