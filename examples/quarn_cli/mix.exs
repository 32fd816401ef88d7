defmodule QuarnCli.MixProject do
  use Mix.Project

  def project do
    [
      app: :quarn_cli,
      version: "0.1.0",
      elixir: "~> 1.14",
      start_permanent: Mix.env() == :prod,
      deps: [],
      releases: releases()
    ]
  end

  def application do
    [
      extra_applications: [:logger],
      mod: {QuarnCli.Application, []}
    ]
  end

  defp releases do
    [
      quarn_cli: [
        include_erts: include_erts(),
        strip_beams: true,
        # Packing into a single executable comes later as an extra step.
        steps: [:assemble]
      ]
    ]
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
