defmodule Lineserv.Listener do
  @moduledoc """
  Owns the listening socket and the acceptors that share it: a crashed acceptor is restarted on
  the same socket, so the port stays the same while the service runs.
  """
  use Supervisor
  require Logger

  def start_link(opts), do: Supervisor.start_link(__MODULE__, opts, name: __MODULE__)

  @impl true
  def init(opts) do
    port = Keyword.fetch!(opts, :port)
    acceptors = Keyword.fetch!(opts, :acceptors)
    options = [:binary, ip: {127, 0, 0, 1}, packet: :line, active: false, reuseaddr: true, backlog: 1024]

    case :gen_tcp.listen(port, options) do
      {:ok, socket} ->
        {:ok, bound} = :inet.port(socket)
        Logger.info("lineserv #{Lineserv.version()} listening on 127.0.0.1:#{bound} with #{acceptors} acceptors")

        children =
          for i <- 1..acceptors, do: Supervisor.child_spec({Lineserv.Acceptor, socket}, id: {:acceptor, i})

        Supervisor.init(children, strategy: :one_for_one)

      {:error, reason} ->
        raise "lineserv cannot listen on 127.0.0.1:#{port} (#{:inet.format_error(reason)}); set LINESERV_PORT to a free port"
    end
  end
end
