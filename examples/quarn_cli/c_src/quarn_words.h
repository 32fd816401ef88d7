/* The example's C++ part: a library of its own, shipped beside the NIF in priv/. */
#ifndef QUARN_WORDS_H
#define QUARN_WORDS_H
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUARN_WORDS_ERROR_SIZE 128

/* Title-cases the SIZE bytes at TEXT word by word (ASCII letters). Returns 0 and sets *OUT to the
   result (SIZE bytes, released with free), or -1 with a message in ERROR when TEXT has no word. */
int quarn_title_case(const char* text, size_t size, char** out, char error[QUARN_WORDS_ERROR_SIZE]);

#ifdef __cplusplus
}
#endif
#endif
