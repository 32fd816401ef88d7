# The benchmark's release without crypto or ssl: Elixir and its logger, an application that
# boots and halts. Assembled on the musl OTP and on Debian's runtime by bench/run.
defmodule BareApp.MixProject do
  use Mix.Project

  def project do
    [
      app: :bare_app,
      version: "0.1.0",
      elixir: "~> 1.14",
      deps: [],
      releases: [bare_app: [include_erts: true, strip_beams: true]]
    ]
  end

  def application do
    [extra_applications: [:logger], mod: {BareApp, []}]
  end
end
