defmodule Mendro.MixProject do
  use Mix.Project

  def project do
    [
      app: :mendro,
      version: "0.1.0",
      elixir: "~> 1.14",
      description:
        "A mix release step that packs the release into one executable with mendro-pack",
      deps: [],
      elixirc_options: [no_warn_undefined: [Mix, Mix.Project, Mix.Release, Mix.Shell, Logger]]
    ]
  end

  # Mendro.Release runs in `mix release` only, where Mix is loaded; what runs inside a release
  # (Mendro.CLI) needs nothing but Elixir, so :mix is not an application of this one (it would
  # ride along in every release).
  def application do
    [extra_applications: []]
  end
end
