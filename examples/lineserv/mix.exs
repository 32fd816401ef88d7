defmodule Lineserv.MixProject do
  use Mix.Project

  # One project, packed as more than one version: LINESERV_VERSION at build time, 1.0.0 by default.
  @version System.get_env("LINESERV_VERSION", "1.0.0")

  def project do
    [
      app: :lineserv,
      version: @version,
      elixir: "~> 1.14",
      start_permanent: Mix.env() == :prod,
      deps: deps(),
      releases: releases()
    ]
  end

  def application do
    [
      extra_applications: [:logger, :crypto],
      mod: {Lineserv.Application, []}
    ]
  end

  # The release step that packs the release into one executable; used by `mix release` only.
  defp deps do
    [{:mendro, path: "../../integrations/mix", runtime: false}]
  end

  defp releases do
    [
      lineserv: [
        include_erts: true,
        strip_beams: true,
        # config/runtime.exs applied as the release boots, without the reboot that would first
        # write the computed configuration into the installation.
        reboot_system_after_config: false,
        steps: [:assemble, &Mendro.Release.pack/1]
      ]
    ]
  end
end
