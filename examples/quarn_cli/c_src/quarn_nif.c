/* The example's own native code: a NIF built with $CC by the project's compile step, calling the
   C++ part (libquarn_words.so beside it in priv/, found through its RUNPATH $ORIGIN). */
#include <erl_nif.h>
#include <stdlib.h>
#include <string.h>

#include "quarn_words.h"

static ERL_NIF_TERM add(ErlNifEnv* env, int argc, const ERL_NIF_TERM argv[]) {
  ErlNifSInt64 a, b;
  (void)argc;
  if (!enif_get_int64(env, argv[0], &a) || !enif_get_int64(env, argv[1], &b)) return enif_make_badarg(env);
  return enif_make_int64(env, a + b);
}

static ERL_NIF_TERM title(ErlNifEnv* env, int argc, const ERL_NIF_TERM argv[]) {
  ErlNifBinary text;
  ERL_NIF_TERM result;
  char* titled = NULL;
  char error[QUARN_WORDS_ERROR_SIZE];
  (void)argc;
  if (!enif_inspect_binary(env, argv[0], &text)) return enif_make_badarg(env);
  if (quarn_title_case((const char*)text.data, text.size, &titled, error) != 0) {
    memcpy(enif_make_new_binary(env, strlen(error), &result), error, strlen(error));
    return enif_make_tuple2(env, enif_make_atom(env, "error"), result);
  }
  memcpy(enif_make_new_binary(env, text.size, &result), titled, text.size);
  free(titled);
  return enif_make_tuple2(env, enif_make_atom(env, "ok"), result);
}

static ErlNifFunc functions[] = {
    {"add", 2, add, 0},
    {"title", 1, title, 0},
};

ERL_NIF_INIT(Elixir.QuarnCli.Native, functions, NULL, NULL, NULL, NULL)
