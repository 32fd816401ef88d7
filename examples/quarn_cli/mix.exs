defmodule Mix.Tasks.Compile.QuarnNif do
  @moduledoc """
  Builds the example's native code into the application's priv directory with $CC and $CXX (cc
  and c++ by default), as NIFs of Hex packages are built: after `. OUT_DIR/env` of the musl OTP,
  they are its musl compilers. The C++ part is a library of its own, libquarn_words.so; the NIF,
  quarn_nif.so, finds it beside itself through its RUNPATH `$ORIGIN`. Both are linked with -s:
  the symbol tables would only make the launcher larger.
  """
  use Mix.Task.Compiler

  @impl true
  def run(_args) do
    # Into the build's priv directory: the project has none for Mix to link there, and the
    # release copies this one. Built every time: one tree is assembled on more than one runtime.
    priv = Path.join(Mix.Project.app_path(), "priv")
    File.mkdir_p!(priv)
    include = Path.join([:code.root_dir(), "usr", "include"])
    words = Path.join(priv, "libquarn_words.so")
    nif = Path.join(priv, "quarn_nif.so")

    compile!("CXX", "c++", ~w(-O2 -s -fPIC -shared -Wall -Wl,-soname,libquarn_words.so -o #{words}
                              c_src/quarn_words.cpp))

    compile!("CC", "cc", ~w(-O2 -s -fPIC -shared -Wall -o #{nif} -I #{include} c_src/quarn_nif.c
                            -L #{priv} -lquarn_words) ++ ["-Wl,-rpath,$ORIGIN"])

    {:ok, []}
  end

  defp compile!(variable, default, args) do
    compiler = System.get_env(variable, default)

    case System.cmd(compiler, args, stderr_to_stdout: true) do
      {_, 0} -> :ok
      {out, status} -> Mix.raise("#{compiler} #{Enum.join(args, " ")} failed (#{status}):\n#{out}")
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
      extra_applications: [:logger, :crypto, :ssl, :public_key, :inets]
    ]
  end

  # The release step that packs the release into one executable, and the small runtime that
  # runs QuarnCli.main/1 as the program (main_module:).
  defp deps do
    [{:mendro, path: "../../integrations/mix"}]
  end

  # quarn_cli is packed into one executable; quarn_cli_plain is the same program not packed,
  # for running on the runtime it was assembled on (the benchmark's reference).
  defp releases do
    [
      quarn_cli: [
        include_erts: true,
        strip_beams: true,
        steps: [:assemble, &Mendro.Release.pack/1],
        mendro: [main_module: QuarnCli]
      ],
      quarn_cli_plain: [
        include_erts: true,
        strip_beams: true,
        steps: [:assemble, &Mendro.Release.configure/1],
        mendro: [main_module: QuarnCli]
      ]
    ]
  end
end
