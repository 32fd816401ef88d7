defmodule Mix.Tasks.Compile.QuarnNif do
  @moduledoc """
  Builds the example's NIF into the application's priv directory (quarn_nif.so) with $CC (cc by
  default), as NIFs of Hex packages are built: after `. OUT_DIR/env` of the musl OTP, $CC is its
  musl compiler.
  """
  use Mix.Task.Compiler

  @source "c_src/quarn_nif.c"

  @impl true
  def run(_args) do
    # Into the build's priv directory: the project has none for Mix to link there, and the
    # release copies this one. Built every time: one tree is assembled on more than one runtime.
    priv = Path.join(Mix.Project.app_path(), "priv")
    File.mkdir_p!(priv)
    cc = System.get_env("CC", "cc")
    include = Path.join([:code.root_dir(), "usr", "include"])
    target = Path.join(priv, "quarn_nif.so")
    args = ~w(-O2 -fPIC -shared -Wall -o #{target} -I #{include} #{@source})

    case System.cmd(cc, args, stderr_to_stdout: true) do
      {_, 0} -> {:ok, []}
      {out, status} -> Mix.raise("#{cc} #{Enum.join(args, " ")} failed (#{status}):\n#{out}")
    end
  end
end

defmodule QuarnCli.MixProject do
  use Mix.Project

  def project do
    [
      app: :quarn_cli,
      version: "0.1.0",
      elixir: "~> 1.14",
      start_permanent: Mix.env() == :prod,
      compilers: [:quarn_nif] ++ Mix.compilers(),
      deps: deps(),
      releases: releases()
    ]
  end

  def application do
    [
      extra_applications: [:logger, :crypto, :ssl, :public_key, :inets],
      mod: {QuarnCli.Application, []}
    ]
  end

  # The release step that packs the release into one executable; used by `mix release`
  # only, so it stays out of the release itself.
  defp deps do
    [{:mendro, path: "../../integrations/mix", runtime: false}]
  end

  # quarn_cli is packed into one executable; quarn_cli_plain is the same release without
  # that step, for running on the runtime it was assembled on (the benchmark's reference).
  defp releases do
    [
      quarn_cli: [
        include_erts: true,
        strip_beams: true,
        steps: [:assemble, &Mendro.Release.pack/1],
        mendro: mendro()
      ],
      quarn_cli_plain: [
        include_erts: true,
        strip_beams: true,
        steps: [:assemble]
      ]
    ]
  end

  # The executable goes to _build/<env>/bin/quarn_cli unless MENDRO_OUTPUT names the file.
  # mendro-pack is found through MENDRO_PACK or PATH.
  defp mendro do
    case System.get_env("MENDRO_OUTPUT") do
      nil -> []
      "" -> []
      path -> [output: Path.expand(path)]
    end
  end
end
