/* The example's own native code: one NIF, built with $CC by the project's compile step. */
#include <erl_nif.h>

static ERL_NIF_TERM add(ErlNifEnv* env, int argc, const ERL_NIF_TERM argv[]) {
  ErlNifSInt64 a, b;
  (void)argc;
  if (!enif_get_int64(env, argv[0], &a) || !enif_get_int64(env, argv[1], &b)) return enif_make_badarg(env);
  return enif_make_int64(env, a + b);
}

static ErlNifFunc functions[] = {
    {"add", 2, add, 0},
};

ERL_NIF_INIT(Elixir.QuarnCli.Native, functions, NULL, NULL, NULL, NULL)
