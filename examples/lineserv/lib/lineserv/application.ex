defmodule Lineserv.Application do
  @moduledoc false
  use Application
  require Logger

  @impl true
  def start(_type, _args) do
    children = [
      {Task.Supervisor, name: Lineserv.Connections},
      {Lineserv.Listener,
       port: Application.fetch_env!(:lineserv, :port),
       acceptors: Application.fetch_env!(:lineserv, :acceptors)}
    ]

    Supervisor.start_link(children, strategy: :one_for_one, name: Lineserv.Supervisor)
  end

  # SIGTERM makes the runtime stop every application in turn: these lines show it did.
  @impl true
  def prep_stop(state) do
    Logger.info("lineserv #{Lineserv.version()} stopping")
    state
  end

  @impl true
  def stop(_state) do
    Logger.info("lineserv #{Lineserv.version()} stopped")
    # Logger's own application stops next and the runtime then halts: a line still queued would
    # be lost with it.
    Logger.flush()
  end
end
