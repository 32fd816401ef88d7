defmodule QuarnCli.MixProject do
  use Mix.Project

  def project do
    [
      app: :quarn_cli,
      version: "0.1.0",
      elixir: "~> 1.14",
      start_permanent: Mix.env() == :prod,
      deps: deps(),
      releases: releases()
    ]
  end

  def application do
    [
      extra_applications: [:logger],
      mod: {QuarnCli.Application, []}
    ]
  end

  # The release step that packs the release into one executable; used by `mix release`
  # only, so it stays out of the release itself.
  defp deps do
    [{:mendro, path: "../../integrations/mix", runtime: false}]
  end

  defp releases do
    [
      quarn_cli: [
        include_erts: include_erts(),
        strip_beams: true,
        steps: [:assemble, &Mendro.Release.pack/1],
        mendro: mendro()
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

  # MENDRO_ERTS points at a musl-built erts-<vsn> directory
  # (see tools/musl-erts/build.sh); without it the host's runtime is used.
  defp include_erts do
    case System.get_env("MENDRO_ERTS") do
      nil -> true
      "" -> true
      path -> Path.expand(path)
    end
  end
end
