defmodule QuarnCli.Native do
  @moduledoc """
  The example's own NIF (`c_src/quarn_nif.c`, with its C++ part `c_src/quarn_words.cpp`), loaded
  from the application's `priv` directory.
  """
  @on_load :load_nif

  @doc false
  def load_nif do
    path = Path.join(:code.priv_dir(:quarn_cli), "quarn_nif")
    :erlang.load_nif(String.to_charlist(path), 0)
  end

  @doc "Adds two integers in C."
  def add(_a, _b), do: :erlang.nif_error(:nif_not_loaded)

  @doc "Title-cases a text word by word in C++: `{:ok, text}`, or `{:error, message}` for no word."
  def title(_text), do: :erlang.nif_error(:nif_not_loaded)
end
