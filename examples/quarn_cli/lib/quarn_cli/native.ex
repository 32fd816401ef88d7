defmodule QuarnCli.Native do
  @moduledoc """
  The example's own NIF (`c_src/quarn_nif.c`), loaded from the application's `priv` directory.
  """
  @on_load :load_nif

  @doc false
  def load_nif do
    path = Path.join(:code.priv_dir(:quarn_cli), "quarn_nif")
    :erlang.load_nif(String.to_charlist(path), 0)
  end

  @doc "Adds two integers in C."
  def add(_a, _b), do: :erlang.nif_error(:nif_not_loaded)
end
