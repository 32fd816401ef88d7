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
    ] ++ not_dependencies([Mix, Mix.Project, Mix.Release, Mix.Shell, Logger])
  end

  # Modules used without depending on their applications: Elixir 1.20 takes them as a compiler
  # option and warns about xref's exclude, which the Elixirs before it need.
  defp not_dependencies(modules) do
    if Version.match?(System.version(), ">= 1.20.0-0"),
      do: [elixirc_options: [no_warn_undefined: modules]],
      else: [xref: [exclude: modules]]
  end

  # Mendro.Release runs in `mix release` only, where Mix is loaded; what runs inside a release
  # (Mendro.CLI) needs nothing but Elixir, so :mix is not an application of this one (it would
  # ride along in every release).
  def application do
    [extra_applications: []]
  end
end
