defmodule Mendro.MixProject do
  use Mix.Project

  def project do
    [
      app: :mendro,
      version: "0.1.0",
      elixir: "~> 1.14",
      description:
        "A mix release step that packs the release into one executable with mendro-pack",
      deps: []
    ]
  end

  # Used by `mix release` only; nothing of it runs inside the release.
  def application do
    [extra_applications: [:mix]]
  end
end
